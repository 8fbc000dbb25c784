// The task manager's messages to the report group program: "task id|code|text".
#include "fuzzinput.h"
#include "rgz/taskmanagernotice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    const TaskManagerNotice notice = parseTaskManagerNotice(RWEString(in));
    // The text is a part of the first line of the input.
    fuzz::check(notice.text.length() <= in.size(), "text longer than the input");
    fuzz::check(std::string(notice.text.data(), notice.text.length()).find('\n') == std::string::npos,
                "line end in the text");
    return 0;
}
