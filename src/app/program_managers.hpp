#pragma once
// The managers of the layers above the core, each owning its state, its
// locks and its operations. Start-up makes each once and hands it to the
// commands and tasks that use it; nothing looks one up.

#include <memory>

#include "capture/live/live_state.hpp"
#include "capture/playback/playback_grants.hpp"
#include "capture/store/upload_tokens.hpp"
#include "documents/document_uploads.hpp"
#include "service/commands/active_questions.hpp"
#include "service/commands/pending_browser_sign_in.hpp"

namespace lumivare {

struct ProgramManagers {
  // The running browser sign-in and security challenge: the sign-in and
  // sign-out commands.
  std::shared_ptr<service::SignInSlots> sign_in = std::make_shared<service::SignInSlots>();
  // The questions waiting for an answer: api_request, qa_cancel and
  // sign-out.
  std::shared_ptr<service::ActiveQuestions> questions = std::make_shared<service::ActiveQuestions>();
  // The playback grants and the playback server's port and permits.
  std::shared_ptr<capture::PlaybackState> playback = std::make_shared<capture::PlaybackState>();
  // The running live transcript and the recordings' live statuses.
  std::shared_ptr<capture::LiveTranscriptState> live_transcripts = std::make_shared<capture::LiveTranscriptState>();
  // The recordings whose upload task runs, with the tokens that stop them:
  // the upload commands, the status ticker's starts, capture_remove and the
  // session's end.
  std::shared_ptr<capture::UploadTokens> upload_tokens = std::make_shared<capture::UploadTokens>();
  // The document upload jobs, the picked files and the workers' limits;
  // start-up loads the jobs before any command runs.
  std::shared_ptr<documents::DocumentUploads> documents = std::make_shared<documents::DocumentUploads>();
};

}  // namespace lumivare
