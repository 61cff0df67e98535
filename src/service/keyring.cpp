#include "service/keyring.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <utility>

#include "base/errors.hpp"
#include "base/glib_owners.hpp"
#include "base/pass_on.hpp"
#include "base/strict_json.hpp"
#include "runtime/blocking_lane.hpp"
#include "service/api_sender.hpp"
#include "service/service_errors.hpp"

namespace lumivare::service {
namespace {

constexpr const char* kEntryLabel = "Lumivare Desktop session";

using Value = std::unique_ptr<SecretValue, ReleaseWith<secret_value_unref>>;

// The entry is addressed by the two attributes of the generic schema that
// keyring clients share: the service name and the user name.
const SecretSchema* entry_schema() {
  static const SecretSchema* const schema =
      secret_schema_new("org.freedesktop.Secret.Generic", SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                        "username", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return schema;
}

// The process's Secret Service connection, made by the first caller; the
// others wait for its outcome. Null when it failed, for the rest of the run.
SecretService* default_store() {
  static SecretService* const store = [] {
    GErrorSlot error;
    auto service =
        GObjectPtr<SecretService>::adopt(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (error.failed()) return static_cast<SecretService*>(nullptr);
    // Held for the rest of the run.
    return service.release();
  }();
  return store;
}

struct OpenEntry {
  SecretService* store;
  GHashTablePtr attributes;
  SessionEntry entry;
};

Result<OpenEntry> open_entry(const std::string& service) {
  SecretService* store = default_store();
  if (store == nullptr) return fail(lumivare::errors::secure_storage_unavailable);
  OpenEntry open{store, GHashTablePtr(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free)),
                 SessionEntry{service, std::string(kSessionEntryUser)}};
  if (!open.attributes) return fail(lumivare::errors::secure_storage_unavailable);
  // The table owns copies of the values: the entry's strings move with it.
  g_hash_table_insert(open.attributes.get(), const_cast<char*>("service"), g_strdup(open.entry.service.c_str()));
  g_hash_table_insert(open.attributes.get(), const_cast<char*>("username"), g_strdup(open.entry.user.c_str()));
  return open;
}

// Every item stored under the entry's attributes, unlocked on the way, or
// null when nothing is stored. libsecret's own lookup and clear answer a
// locked item whose unlock was dismissed or could not be shown as if
// nothing were stored; here an item left locked is a keyring that cannot
// be used now, and the session in it stays for a later try.
Result<GObjectListPtr> find_entry_items(const OpenEntry& open, SecretSearchFlags extra) {
  GErrorSlot error;
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra);
  GObjectListPtr items(
      secret_service_search_sync(open.store, entry_schema(), open.attributes.get(), flags, nullptr, error.out()));
  if (error.failed()) return fail(lumivare::errors::secure_storage_unavailable);
  for (GList* item = items.get(); item != nullptr; item = item->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(item->data))) {
      return fail(lumivare::errors::secure_storage_unavailable);
    }
  }
  return items;
}

// The operations below run in the lane. Each owns what it uses, since its
// caller may be gone before it runs.

Result<SessionEntry> open_session_entry_blocking(const std::string& service) {
  auto open = open_entry(service);
  if (!open) return pass_on(open);
  return std::move(open->entry);
}

Result<std::optional<Session>> load_stored_session_blocking(const std::string& service) {
  auto open = open_entry(service);
  if (!open) return pass_on(open);
  auto found = find_entry_items(*open, SECRET_SEARCH_LOAD_SECRETS);
  if (!found) return pass_on(found);
  if (!*found) return std::optional<Session>();
  Value value(secret_item_get_secret(static_cast<SecretItem*>(found->get()->data)));
  if (!value) return fail(lumivare::errors::secure_storage_unavailable);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // libsecret keeps the secret in its own wiped memory; our copy is a
  // wiped buffer too.
  const SecretBuffer text(std::string_view(bytes, length));
  value.reset();
  auto session = parse_session_text(text.view());
  if (!session) return pass_on(session);
  return std::optional<Session>(std::move(*session));
}

Result<void> store_session_blocking(const std::string& service, const SecretBuffer& text) {
  auto open = open_entry(service);
  if (!open) return pass_on(open);
  // secret_value_new copies the text into libsecret's wiped memory.
  Value value(secret_value_new(text.view().data(), static_cast<gssize>(text.size()), "text/plain"));
  if (!value) return fail(lumivare::errors::secure_storage_unavailable);
  GErrorSlot error;
  const gboolean stored =
      secret_service_store_sync(open->store, entry_schema(), open->attributes.get(), SECRET_COLLECTION_DEFAULT,
                                kEntryLabel, value.get(), nullptr, error.out());
  if (!stored || error.failed()) return fail(lumivare::errors::secure_storage_unavailable);
  return {};
}

Result<void> delete_stored_session_blocking(const std::string& service) {
  auto open = open_entry(service);
  if (!open) return pass_on(open);
  auto found = find_entry_items(*open, SECRET_SEARCH_NONE);
  if (!found) return pass_on(found);
  for (GList* item = found->get(); item != nullptr; item = item->next) {
    GErrorSlot error;
    const gboolean deleted = secret_item_delete_sync(static_cast<SecretItem*>(item->data), nullptr, error.out());
    if (!deleted || error.failed()) return fail(lumivare::errors::secure_storage_unavailable);
  }
  return {};
}

}  // namespace

std::string session_entry_service(const AppConfig& config) { return "com.lumivare.desktop." + config.environment; }

Result<Session> parse_session_text(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed) return fail(errors::session_invalid);
  auto session = parse_session(*parsed);
  wipe_json_strings(*parsed);
  if (!session) return fail(errors::session_invalid);
  return std::move(*session);
}

// A caller that stops waiting (a time limit, a cancelled question) leaves
// its operation to finish in its turn, and what is asked after it, a
// sign-out's delete for one, still acts after it.
runtime::BlockingLane& keyring_lane() {
  static runtime::BlockingLane lane;
  return lane;
}

runtime::Task<Result<SessionEntry>> open_session_entry(const AppConfig& config) {
  auto job = [service = session_entry_service(config)] { return open_session_entry_blocking(service); };
  co_return co_await keyring_lane().run(std::move(job));
}

runtime::Task<Result<std::optional<Session>>> load_stored_session(const AppConfig& config) {
  auto job = [service = session_entry_service(config)] { return load_stored_session_blocking(service); };
  co_return co_await keyring_lane().run(std::move(job));
}

runtime::Task<Result<void>> store_session(const AppConfig& config, const Session& session) {
  auto job = [service = session_entry_service(config), text = session_json_text(session)] {
    return store_session_blocking(service, text);
  };
  co_return co_await keyring_lane().run(std::move(job));
}

runtime::Task<Result<void>> delete_stored_session(const AppConfig& config) {
  auto job = [service = session_entry_service(config)] { return delete_stored_session_blocking(service); };
  co_return co_await keyring_lane().run(std::move(job));
}

}  // namespace lumivare::service
