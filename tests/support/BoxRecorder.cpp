// Box answering for tests.
#include "tests/support/BoxRecorder.h"

// Records each box, runs `action_` if one is set, then returns `answer`, until destruction removes
// the callback.
BoxRecorder::BoxRecorder(int answer)
{
    Application().setBoxAnswer([this, answer](const BoxRecord& box) {
        boxes_.push_back(box);
        if (action_)
            action_(box);
        return answer;
    });
}

BoxRecorder::~BoxRecorder()
{
    Application().setBoxAnswer(nullptr);
}
