/*
 * Checks the upload queue's text form in both directions, its loading from disk at start-up, and
 * the helpers that view, match, clone and remove single jobs. Nearly every case starts from one
 * complete job and changes a member by plain text substitution, so a failing case points at the
 * member that was changed. Parsing and encoding work on text alone; the start-up test is the one
 * that touches the disk, in a temporary folder it creates and removes.
 */
#include "documents/upload_job.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lumivare::documents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The members stand in the order the encoder writes them, without spaces, so a round trip can be
// compared byte for byte. The tests also find members by their exact spelling here, so a change of
// spacing or values breaks their substitutions.
constexpr const char* kJob =
    R"({"id":"j1","fileId":"f1","name":"Plan.pdf","state":"ready","documentId":"d1","projectId":null,)"
    R"("totalBytes":10,"sentBytes":10,"error":null,"path":"/home/u/Plan.pdf","accountId":"a1","userId":"u1",)"
    R"("mime":"application/pdf"})";

std::string queue_of(const std::string& element) { return "[" + element + "]"; }

// Replaces the first occurrence only, in a copy. A pattern that does not occur is reported as a
// failure with its text, and the replace at npos then throws std::out_of_range, so a stale pattern
// cannot pass as an unchanged job.
std::string with(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(UploadQueueTest, WritesTheCompactFormInDeclaredOrder) {
  auto jobs = parse_upload_queue(queue_of(kJob));
  ASSERT_TRUE(jobs);
  EXPECT_EQ(encode_upload_queue(*jobs).value(), queue_of(kJob));
  EXPECT_EQ(encode_upload_queue({}).value(), "[]");
}

TEST(UploadQueueTest, ReaderAcceptanceTable) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::string job = kJob;
  // Each row differs from a valid queue in one respect. 18446744073709551616 is 2^64, one more
  // than an unsigned 64-bit number can hold. A job may also be an array of its thirteen values in
  // declared order; the row with twelve lacks the mime and is refused.
  const Case cases[] = {
      {"[]", true},
      {" \n[]\t", true},
      {"", false},
      {"   ", false},
      {"null", false},
      {"{}", false},
      {"[] x", false},
      {queue_of(job), true},
      {queue_of(with(job, R"("mime")", R"("extra":{"x":[1]},"mime")")), true},  // unknown member skipped
      {queue_of(with(job, R"("documentId":"d1",)", "")), true},                 // absent optional
      {queue_of(with(job, R"("sentBytes":10,)", "")), false},                   // required number missing
      {queue_of(with(job, R"("totalBytes":10)", R"("totalBytes":-1)")), false},
      {queue_of(with(job, R"("totalBytes":10)", R"("totalBytes":1.5)")), false},
      {queue_of(with(job, R"("totalBytes":10)", R"("totalBytes":18446744073709551616)")), false},
      {queue_of(with(job, R"("name":"Plan.pdf")", R"("name":null)")), false},
      {queue_of(with(job, R"("mime")", R"("id":"again","mime")")), false},        // member given twice
      {queue_of(with(job, R"("state":"ready")", R"("state":"someday")")), true},  // unknown state kept
      {R"([["j1","f1","n","ready",null,"p",1,0,null,"/x","a","u","text/markdown"]])", true},
      {R"([["j1","f1","n","ready",null,"p",1,0,null,"/x","a","u"]])", false},
      {"[1]", false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_upload_queue(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
    if (!parsed) {
      // Whatever the fault, the caller gets the same code and message, so neither tells which
      // member was bad.
      EXPECT_EQ(parsed.error().code, "queue_invalid");
      EXPECT_EQ(parsed.error().message,
                "The upload queue is damaged. Preserve the application folder and contact support before attempting "
                "recovery.");
    }
  }
}

TEST(UploadQueueTest, AbsentOptionalIsWrittenAsNullAndUnknownMembersVanish) {
  auto jobs =
      parse_upload_queue(queue_of(with(with(kJob, R"("documentId":"d1",)", ""), R"("mime")", R"("notes":"x","mime")")));
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_FALSE(jobs->front().documentId);
  const std::string saved = encode_upload_queue(*jobs).value();
  EXPECT_NE(saved.find(R"("documentId":null)"), std::string::npos);
  EXPECT_EQ(saved.find("notes"), std::string::npos);
}

TEST(UploadQueueTest, StartUpRepairsInterruptedJobsInMemoryOnly) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/lumivare-queue-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  const fs::path file = folder / "upload-queue.json";

  // A file that does not exist counts as an empty queue, and loading must not create it.
  auto missing = load_upload_queue(file);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  EXPECT_FALSE(fs::exists(file));

  const std::string text =
      "[" + with(kJob, R"("state":"ready")", R"("state":"finalizing")") + "," +
      with(with(kJob, R"("id":"j1")", R"("id":"j2")"), R"("state":"ready")", R"("state":"processing")") + "," +
      with(kJob, R"("id":"j1")", R"("id":"j3")") + "]";
  { std::ofstream(file, std::ios::binary) << text; }
  // The braces above closed the stream, so its text is flushed to the file before this load reads
  // it.
  auto jobs = load_upload_queue(file);
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 3u);
  // Of the three states, only "finalizing" is turned into an error here, and its document id
  // survives; "processing" and "ready" pass through unchanged.
  EXPECT_EQ((*jobs)[0].state, "error");
  EXPECT_EQ((*jobs)[0].error, std::string(kInterruptedUploadMessage));
  EXPECT_EQ((*jobs)[0].documentId, "d1");
  EXPECT_EQ((*jobs)[1].state, "processing");
  EXPECT_EQ((*jobs)[2].state, "ready");
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);

  // A folder in place of the file cannot be read.
  fs::remove(file);
  // The path now exists but is no regular file, which must give an error and not the empty queue
  // of a missing file.
  fs::create_directory(file);
  EXPECT_EQ(load_upload_queue(file).error().code, "queue_unavailable");
  fs::remove_all(folder);
}

TEST(UploadQueueTest, SaveRefusesTextThatIsNotUtf8) {
  auto jobs = parse_upload_queue(queue_of(kJob)).value();
  // The byte 0xff occurs in no valid UTF-8 text. It is put in after parsing, so the refusal comes
  // from the encoder and not from the reader.
  jobs.front().path = "/home/u/\xff.pdf";
  const auto encoded = encode_upload_queue(jobs);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().code, "native_state_unavailable");
}

TEST(UploadJobTest, ViewsMatchingAndRemoval) {
  auto jobs = parse_upload_queue("[" + std::string(kJob) + "," + std::string(kJob) + "," +
                                 with(kJob, R"("id":"j1")", R"("id":"j2")") + "]")
                  .value();
  // The view leaves out path, accountId, userId and mime. Its members come out alphabetically,
  // unlike those of the queue file.
  json view = upload_job_view(jobs[0]);
  EXPECT_EQ(view.dump(),
            R"({"documentId":"d1","error":null,"fileId":"f1","id":"j1","name":"Plan.pdf","projectId":null,)"
            R"("sentBytes":10,"state":"ready","totalBytes":10})");
  // With zero bytes sent, sentBytes is left out while the job is uploading, yet the same zero is
  // shown once it is queued.
  jobs[0].state = "uploading";
  jobs[0].sentBytes = 0;
  EXPECT_FALSE(upload_job_view(jobs[0]).contains("sentBytes"));
  jobs[0].state = "queued";
  EXPECT_TRUE(upload_job_view(jobs[0]).contains("sentBytes"));

  EXPECT_TRUE(job_matches_account(jobs[0], "a1", "u1"));
  EXPECT_FALSE(job_matches_account(jobs[0], "a1", "u2"));
  EXPECT_FALSE(job_matches_account(jobs[0], "A1", "u1"));

  // A clone shares its cancel token with the job it came from: cancelling through the copy is seen
  // by the original.
  const UploadJob copy = clone_upload_job(jobs[2]);
  copy.cancelToken.cancel();
  EXPECT_TRUE(jobs[2].cancelToken.is_cancelled());

  remove_upload_job(jobs, "j1");  // both jobs sharing the id go
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].id, "j2");
}

}  // namespace
}  // namespace lumivare::documents
