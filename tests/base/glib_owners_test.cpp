/*
 * Checks who holds the reference to a GObject as the owner types adopt, retain, move, reset and
 * release it, and what the list owners free. Each step is observed through Watched, which reports
 * whether the object still lives and how many references it has. The last test covers the slot
 * that collects a GError from a C call.
 */
#include "base/glib_owners.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace lumivare {
namespace {

// A fresh object whose end the test can see: `gone` turns null when the
// last reference goes.
struct Watched {
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  // Starts as a copy of the pointer, so object must be declared before it.
  gpointer gone = object;
  Watched() { g_object_add_weak_pointer(object, &gone); }
  // If the object outlives the watcher, GObject would later write null into memory that is gone,
  // so the registration is withdrawn. Once gone is null the object no longer exists and must not
  // be touched.
  ~Watched() {
    if (gone != nullptr) g_object_remove_weak_pointer(object, &gone);
  }
  // GObject keeps the address of gone, which a copied watcher would not share.
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;
  bool alive() const { return gone != nullptr; }
  // Reads the object itself, so call it only while alive() is true.
  guint references() const { return object->ref_count; }
};

TEST(GObjectPtrTest, AdoptTakesTheCallersReferenceAndRetainAddsItsOwn) {
  Watched adopted;
  { const auto owner = GObjectPtr<GObject>::adopt(adopted.object); }
  EXPECT_FALSE(adopted.alive());

  Watched borrowed;
  {
    const auto owner = GObjectPtr<GObject>::retain(borrowed.object);
    EXPECT_EQ(borrowed.references(), 2U);
  }
  // The count went from 1 to 2 and back. The original reference still belongs to the test, which
  // has to drop it.
  EXPECT_EQ(borrowed.references(), 1U);
  g_object_unref(borrowed.object);
  EXPECT_FALSE(borrowed.alive());

  EXPECT_FALSE(GObjectPtr<GObject>::retain(nullptr));
}

TEST(GObjectPtrTest, MovesHandOverTheOneReference) {
  Watched first;
  Watched second;
  auto a = GObjectPtr<GObject>::adopt(first.object);
  auto b = GObjectPtr<GObject>::adopt(second.object);

  GObjectPtr<GObject> moved(std::move(a));
  EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): a moved-from owner is empty
  EXPECT_EQ(moved.get(), first.object);
  EXPECT_EQ(first.references(), 1U);

  // The target's own object goes; the moved one stays with a single reference.
  b = std::move(moved);
  EXPECT_FALSE(second.alive());
  EXPECT_EQ(b.get(), first.object);
  EXPECT_EQ(first.references(), 1U);

  auto& same = b;
  // This is a move of b onto itself. Releasing the target first would drop the only reference and
  // destroy the object.
  b = std::move(same);
  EXPECT_EQ(b.get(), first.object);
  EXPECT_TRUE(first.alive());

  b.reset();
  EXPECT_FALSE(first.alive());
  b.reset();  // an empty owner releases nothing
}

TEST(GObjectPtrTest, ReleaseLeavesTheReferenceWithTheCaller) {
  Watched watched;
  GObject* held = nullptr;
  {
    auto owner = GObjectPtr<GObject>::adopt(watched.object);
    held = owner.release();
    EXPECT_FALSE(owner);
  }
  EXPECT_TRUE(watched.alive());
  g_object_unref(held);
  EXPECT_FALSE(watched.alive());
}

TEST(GLibListOwnersTest, AnObjectListReleasesItsObjectsAPlainListOnlyItsLinks) {
  Watched first;
  Watched second;
  { const GListPtr links(g_list_append(g_list_append(nullptr, first.object), second.object)); }
  // The plain list freed its links only, so the same two objects, each still with one reference,
  // can go into the object list below, which drops those references.
  EXPECT_TRUE(first.alive());
  EXPECT_TRUE(second.alive());
  { const GObjectListPtr objects(g_list_append(g_list_append(nullptr, first.object), second.object)); }
  EXPECT_FALSE(first.alive());
  EXPECT_FALSE(second.alive());

  Watched third;
  { const GObjectSListPtr objects(g_slist_prepend(nullptr, third.object)); }
  EXPECT_FALSE(third.alive());
}

TEST(GErrorSlotTest, GivesTheReportedMessageOrTheFallback) {
  GErrorSlot quiet;
  EXPECT_FALSE(quiet.failed());
  EXPECT_STREQ(quiet.message_or("nothing reported"), "nothing reported");

  GErrorSlot reported;
  g_set_error_literal(reported.out(), G_FILE_ERROR, G_FILE_ERROR_FAILED, "the call failed");
  EXPECT_TRUE(reported.failed());
  EXPECT_STREQ(reported.message_or("nothing reported"), "the call failed");
}

}  // namespace
}  // namespace lumivare
