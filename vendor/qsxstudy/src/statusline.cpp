#include "qsxstudy/statusline.h"

#include "kitext/exception.h"

namespace qsxstatus {

const RWEString& checked(const RWEString& value, const char* column, int kind) {
    if (!qsxValidValue(value, kind)) throw CvException(RWEString("Invalid value for ") + column + ": " + value);
    return value;
}

RWEString stampedEcho(bool lineBreak) {
    return lineBreak ? "echo \"\\n`date \\\"+%Y/%m/%d %H:%M:%S:\\\"` TASK "
                     : "echo \"`date \\\"+%Y/%m/%d %H:%M:%S:\\\"` TASK ";
}

RWEString statusEcho(const RWEString& id, const char* phrase, const RWEString& ecpKey, bool lineBreak) {
    return stampedEcho(lineBreak) + checked(id, "id") + phrase + checked(ecpKey, "fullkey") + ": \\c\";" +
           "echo $status;\n";
}

RWEString wrappedCommand(const RWEString& head, const RWEString& command, const RWEString& id, const char* phrase,
                         const RWEString& ecpKey, bool lineBreak, const RWEString& tail) {
    const RWEString echo = statusEcho(id, phrase, ecpKey, lineBreak);
    return head + command + "then " + "status=0;\n" + "else status=1;\n" + "fi; \n" + echo + tail;
}

}  // namespace qsxstatus
