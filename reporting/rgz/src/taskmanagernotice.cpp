#include "rgz/taskmanagernotice.h"

#include <string>

#include "kit/leadingnumber.h"

TaskManagerNotice parseTaskManagerNotice(const RWEString& message) {
    const std::string text(message.data(), message.length());
    std::string fields[3];
    size_t field = 0;
    for (char c : text) {
        if (c == '\n') break;
        if (c == '|' && field < 2) {
            ++field;
            continue;
        }
        fields[field] += c;
    }
    TaskManagerNotice notice;
    notice.taskId = rwLeadingInt(fields[0].c_str());
    notice.code = rwLeadingInt(fields[1].c_str());
    notice.text = RWEString(fields[2]);
    return notice;
}
