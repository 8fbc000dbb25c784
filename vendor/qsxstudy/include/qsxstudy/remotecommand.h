// How the connections read the texts the studies hand them: the command for the remote
// shell, the copy argument, the host name and the compression option. Pure functions over
// text; nothing runs here.
#pragma once

#include <string>
#include <vector>

namespace qsxremote {

// Remote texts of this size or more go on standard input to "sh -s" (an argument of
// 128 KiB is refused by the kernel).
inline constexpr size_t kStdinThreshold = 64 * 1024;

struct RemoteCommand {
    std::string text;         // what the host's shell runs
    bool background = false;  // ended in "&": started without waiting
    bool noStdin = false;     // "-n" in front: the remote shell's -n
    bool joinError = false;   // "2>&1" in front: standard error joined to standard output
    bool discardOutput = false;  // ended in "> /dev/null": local output to /dev/null
};

// The command text as the study's local shell line would have handed it to the remote
// shell: trailing blanks and line ends removed; a trailing "> /dev/null" (when
// `allowDiscard`) and a trailing "&" taken as local; leading "-n" and "2>&1" words taken
// as the remote shell's options; and one single-quoted word (first and last character
// "'", no other quote) replaced by the text between the quotes.
RemoteCommand parseRemoteCommand(const std::string& command, bool allowDiscard);

// ":" + an absolute remote path + one blank + a local path, a trailing line end allowed.
// False (and nothing set) for a malformed argument, a remote path with a ".." segment, a
// blank or a character outside letters, digits and "/._-+,=@%:", and a local path that is
// empty or holds a control character.
bool parseCopyArgument(const std::string& argument, std::string& remotePath,
                       std::string& localPath);

// A host name by RFC 1123 (labels of letters, digits and "-", not starting or ending with
// "-", 1 to 63 characters, joined by "."; at most 253 characters) or an IPv4 literal.
bool isValidHost(const std::string& host);

// The compression option split at blanks into words; none at all when a word does not
// begin with "-" (only ssh options are accepted), the value after "-o" excepted.
std::vector<std::string> optionWords(const std::string& option);

}  // namespace qsxremote
