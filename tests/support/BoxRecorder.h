// Answers every box of the application object and records it, for the life of the recorder.
#pragma once

#include "platform/forms/Application.h"

#include <vector>

class BoxRecorder
{
public:
    explicit BoxRecorder(int answer = IDOK);
    ~BoxRecorder();
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    const std::vector<BoxRecord>& boxes() const { return boxes_; }
    // Runs while a box is "open", before it is answered (to act inside the modal loop).
    void onBox(std::function<void(const BoxRecord&)> action) { action_ = std::move(action); }

private:
    std::vector<BoxRecord> boxes_;
    std::function<void(const BoxRecord&)> action_;
};
