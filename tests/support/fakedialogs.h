// A dialog service for the window tests: records every message box and
// file-open dialog, and answers the dialogs from a queue.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window/dialogs.h"

namespace fixtures {

class FakeDialogs final : public qv::DialogService {
 public:
  FakeDialogs() { qv::SetDialogService(this); }
  FakeDialogs(const FakeDialogs&) = delete;
  FakeDialogs& operator=(const FakeDialogs&) = delete;
  ~FakeDialogs() override { qv::SetDialogService(nullptr); }

  qv::MessageResult ShowMessage(const qv::MessageRequest& request) override {
    messages.push_back(request);
    if (onMessage) {
      onMessage(request);
    }
    if (!replies.empty()) {
      const qv::MessageResult reply = replies.front();
      replies.pop_front();
      return reply;
    }
    // The box's first button, as Enter answers it.
    switch (request.buttons) {
      case qv::MessageButtons::YesNo:
      case qv::MessageButtons::YesNoCancel:
        return qv::MessageResult::Yes;
      case qv::MessageButtons::Ok:
      case qv::MessageButtons::OkCancel:
        break;
    }
    return qv::MessageResult::Ok;
  }

  std::optional<std::string> OpenFile(const qv::OpenFileRequest& request) override {
    opened.push_back(request);
    if (onOpen) {
      onOpen();
    }
    if (answers.empty()) {
      return std::nullopt;
    }
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::vector<qv::MessageRequest> messages;
  std::vector<qv::OpenFileRequest> opened;
  std::deque<std::optional<std::string>> answers;  // nullopt: the user cancels
  std::deque<qv::MessageResult> replies;           // the message boxes' answers, in turn
  std::function<void()> onOpen;                    // runs as the dialog opens
  // Runs as a message box opens, before the user answers it.
  std::function<void(const qv::MessageRequest&)> onMessage;
};

}  // namespace fixtures
