/*
 * Turns the list of upload jobs into JSON text and back, and builds the reduced view of a job for
 * the web interface. Saving encodes the whole list before the file is written; loading reads the
 * file, parses it strictly and then repairs the jobs that an exit cut short. One bad job fails the
 * whole operation in either direction, so the list is not partly written or partly loaded. The
 * functions work on the list they are given and take no lock of their own.
 */
#include "documents/upload_job.hpp"

#include <algorithm>

#include "base/atomic_file.hpp"
#include "base/errors.hpp"
#include "base/file_read.hpp"
#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "base/pass_on.hpp"
#include "base/strict_json.hpp"
#include "base/text.hpp"

namespace lumivare::documents {
namespace {

using nlohmann::json;

// Checks each persisted text, the optional ones only when set. A new text member has to be added
// here as well as in the writer and both readers.
bool job_text_is_valid(const UploadJob& job) {
  const auto valid_optional = [](const std::optional<std::string>& text) { return !text || is_valid_utf8(*text); };
  return is_valid_utf8(job.id) && is_valid_utf8(job.fileId) && is_valid_utf8(job.name) && is_valid_utf8(job.state) &&
         valid_optional(job.documentId) && valid_optional(job.projectId) && valid_optional(job.error) &&
         is_valid_utf8(job.path) && is_valid_utf8(job.accountId) && is_valid_utf8(job.userId) &&
         is_valid_utf8(job.mime);
}

// Writes a value only, so the caller must have written the key just before.
void write_optional(JsonWriter& writer, const std::optional<std::string>& text) {
  if (text) {
    writer.string(*text);
  } else {
    writer.null();
  }
}

// A job as an object of named members.
JsonRead<UploadJob> read_job_object(const RecordReader& reader) {
  // The three helpers below fill one member each and return false when the reader rejects it. The
  // chain of || then stops at the first failure, and the half-filled job is discarded.
  UploadJob job;
  auto text = [&](std::string_view name, std::string& out) -> bool {
    auto value = reader.required_string(name);
    if (!value) return false;
    out = std::move(*value);
    return true;
  };
  // Two levels are at work here: a failed read returns false, while a successful read may still
  // hold no text, which leaves the member unset.
  auto optional = [&](std::string_view name, std::optional<std::string>& out) -> bool {
    auto value = reader.optional_string(name);
    if (!value) return false;
    out = std::move(*value);
    return true;
  };
  auto number = [&](std::string_view name, std::uint64_t& out) -> bool {
    auto value = reader.required_u64(name);
    if (!value) return false;
    out = *value;
    return true;
  };
  if (!text("id", job.id) || !text("fileId", job.fileId) || !text("name", job.name) || !text("state", job.state) ||
      !optional("documentId", job.documentId) || !optional("projectId", job.projectId) ||
      !number("totalBytes", job.totalBytes) || !number("sentBytes", job.sentBytes) || !optional("error", job.error) ||
      !text("path", job.path) || !text("accountId", job.accountId) || !text("userId", job.userId) ||
      !text("mime", job.mime)) {
    return std::unexpected(std::string("invalid job"));
  }
  return job;
}

// A job as an array of the thirteen values by position; older writers may
// have produced it, and it reads with the same types.
JsonRead<UploadJob> read_job_array(const json& element) {
  // The size is checked before any indexing, because reading a constant JSON array past its end is
  // undefined behaviour.
  if (element.size() != 13) return std::unexpected(std::string("invalid job"));
  UploadJob job;
  // Positions 0 to 3 go to these members in order, so the order of the pointers is part of the
  // format.
  std::string* texts[] = {&job.id, &job.fileId, &job.name, &job.state};
  for (std::size_t i = 0; i < 4; ++i) {
    auto value = read_string(element[i]);
    if (!value) return std::unexpected(value.error());
    *texts[i] = std::move(*value);
  }
  auto document = read_optional_string(element[4]);
  auto project = read_optional_string(element[5]);
  auto total = read_u64(element[6]);
  auto sent = read_u64(element[7]);
  auto error = read_optional_string(element[8]);
  if (!document || !project || !total || !sent || !error) return std::unexpected(std::string("invalid job"));
  job.documentId = std::move(*document);
  job.projectId = std::move(*project);
  job.totalBytes = *total;
  job.sentBytes = *sent;
  job.error = std::move(*error);
  // The last four values start at position 9: i = 0 reads the path at 9 and i = 3 reads the mime
  // at 12.
  std::string* tail[] = {&job.path, &job.accountId, &job.userId, &job.mime};
  for (std::size_t i = 0; i < 4; ++i) {
    auto value = read_string(element[9 + i]);
    if (!value) return std::unexpected(value.error());
    *tail[i] = std::move(*value);
  }
  return job;
}

// These are the states in which a worker still had steps to do. Other words, unknown ones
// included, pass through a restart unchanged.
bool is_interrupted_state(std::string_view state) {
  return state == job_state::queued || state == job_state::uploading || state == job_state::finalizing;
}

}  // namespace

Result<std::string> encode_upload_queue(const std::vector<UploadJob>& jobs) {
  JsonWriter writer(256 * (jobs.size() + 1));
  writer.begin_array();
  for (const UploadJob& job : jobs) {
    // Checked before the job's object is begun. One job with invalid text fails the encoding of
    // the whole list, so the other jobs are not saved either.
    if (!job_text_is_valid(job)) return fail(errors::native_state_unavailable);
    writer.begin_object();
    writer.key("id").string(job.id);
    writer.key("fileId").string(job.fileId);
    writer.key("name").string(job.name);
    writer.key("state").string(job.state);
    writer.key("documentId");
    write_optional(writer, job.documentId);
    writer.key("projectId");
    write_optional(writer, job.projectId);
    writer.key("totalBytes").u64(job.totalBytes);
    writer.key("sentBytes").u64(job.sentBytes);
    writer.key("error");
    write_optional(writer, job.error);
    writer.key("path").string(job.path);
    writer.key("accountId").string(job.accountId);
    writer.key("userId").string(job.userId);
    writer.key("mime").string(job.mime);
    writer.end_object();
  }
  writer.end_array();
  return writer.take();
}

Result<std::vector<UploadJob>> parse_upload_queue(std::string_view text) {
  // Any member given twice makes the queue invalid, known or not.
  auto parsed = parse_strict_json(text);
  if (!parsed || !parsed->is_array()) return fail(queue_invalid);
  std::vector<UploadJob> jobs;
  jobs.reserve(parsed->size());
  for (const json& element : *parsed) {
    // Starts as an error, so an element that is neither an object nor an array, such as a number
    // or null, makes the queue invalid without a branch of its own.
    JsonRead<UploadJob> job = std::unexpected(std::string("invalid job"));
    if (element.is_object()) {
      job = read_job_object(RecordReader(*element.get_ptr<const json::object_t*>()));
    } else if (element.is_array()) {
      job = read_job_array(element);
    }
    // The reader's own message is dropped here; the caller learns only that the queue is invalid.
    if (!job) return fail(queue_invalid);
    job->active = false;
    job->cancelToken = runtime::CancellationToken();
    jobs.push_back(std::move(*job));
  }
  return jobs;
}

void repair_interrupted_jobs(std::vector<UploadJob>& jobs) {
  for (UploadJob& job : jobs) {
    if (!is_interrupted_state(job.state)) continue;
    job.state = std::string(job_state::error);
    // The document id is left in place, so a later attempt reconciles the existing draft instead
    // of asking for a new one.
    job.error = std::string(kInterruptedUploadMessage);
  }
}

Result<std::vector<UploadJob>> load_upload_queue(const std::filesystem::path& queue_path) {
  std::string text;
  // Missing and unreadable must stay apart. If an unreadable file counted as an empty queue, the
  // next save would replace its jobs with a list that lacks them.
  switch (read_regular_file(queue_path, text, FinalLink::follow)) {
    case FileRead::missing:
      return std::vector<UploadJob>();
    case FileRead::failed:
      return fail(queue_unavailable);
    case FileRead::ok:
      break;
  }
  auto jobs = parse_upload_queue(text);
  if (!jobs) return pass_on(jobs);
  repair_interrupted_jobs(*jobs);
  return jobs;
}

Result<void> save_upload_queue(const std::filesystem::path& queue_path, const std::vector<UploadJob>& jobs,
                               const AtomicWriteSeams& seams) {
  // Encoding finishes before the write begins, so a job that cannot be encoded leaves the file on
  // disk as it was.
  auto text = encode_upload_queue(jobs);
  if (!text) return pass_on(text);
  return write_json_atomically(queue_path, *text, seams);
}

// The path, account, user and mime are left out of the view. Absent optionals appear as null, not
// as missing members.
nlohmann::json upload_job_view(const UploadJob& job) {
  const auto optional = [](const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); };
  json view = json::object();
  view["documentId"] = optional(job.documentId);
  view["error"] = optional(job.error);
  view["fileId"] = job.fileId;
  view["id"] = job.id;
  view["name"] = job.name;
  view["projectId"] = optional(job.projectId);
  // The count is left out only while uploading with nothing sent: "uploading" with 0 has no
  // sentBytes, but "queued" with 0 shows 0 and "uploading" with 10 shows 10.
  if (!(job.state == job_state::uploading && job.sentBytes == 0)) view["sentBytes"] = job.sentBytes;
  view["state"] = job.state;
  view["totalBytes"] = job.totalBytes;
  return view;
}

// Both ids must match, since the queue also holds jobs of other accounts and users.
bool job_matches_account(const UploadJob& job, std::string_view account_id, std::string_view user_id) {
  return job.accountId == account_id && job.userId == user_id;
}

// Changes the list in memory only; the caller has to save it. An id that is not found changes
// nothing.
void remove_upload_job(std::vector<UploadJob>& jobs, std::string_view job_id) {
  std::erase_if(jobs, [&](const UploadJob& job) { return job.id == job_id; });
}

}  // namespace lumivare::documents
