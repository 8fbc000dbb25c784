// The mail sender against SMTP servers on loopback (Debian's aiosmtpd, run by the system's
// /usr/bin/python3): what arrives in the envelope and the message (read by Python's email
// package), the failures with their codes, header injection, the time-out, and credentials
// that travel only over TLS.
#include "mailsend/ipesmtp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kitext/exception.h"
#include "testing/capture.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace {

// Traced from the start: the switch is read once.
const bool traceOn = [] {
    setenv("CV_TRACE_IPWORKS", "1", 1);
    return true;
}();

struct Part {
    std::string type, encoding, filename, hex;
    std::string charset;  // lower case, "" when the part names none
    std::string shown;    // a text part as a reader shows it, in UTF-8
    size_t longest = 0;   // the longest line of the part as it travels
};

struct Mail {
    std::string from;
    std::vector<std::string> rcpt;
    std::string auth;  // "login password", or "" without AUTH
    bool tls = false;
    std::vector<std::string> headers;  // "Name: value"
    std::vector<Part> parts;
    bool bareLf = true;   // a LF without CR anywhere in the bytes as they came
    size_t longest = 0;   // the longest line, in bytes
    bool eightBit = true; // a byte above 127 anywhere in the bytes as they came

    std::string header(const std::string& name) const {
        for (const std::string& h : headers)
            if (h.rfind(name + ": ", 0) == 0) return h.substr(name.size() + 2);
        return "(none)";
    }

    bool hasHeader(const std::string& prefix) const {
        for (const std::string& h : headers)
            if (h.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += digits[c >> 4], out += digits[c & 15];
    return out;
}

// A sink on loopback; what it received, read back from its file.
class Sink {
  public:
    explicit Sink(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"/usr/bin/python3", SMTP_SINK, _out};
        args.insert(args.end(), extra.begin(), extra.end());
        _child = std::make_unique<tvtest::Child>(args);
        const std::string line = _child->readLine(30);
        EXPECT_EQ(line.rfind("PORT ", 0), 0u) << line << _child->rest();
        port = line.size() > 5 ? std::atoi(line.c_str() + 5) : 0;
    }

    std::string raw() const { return tvtest::readText(_out); }

    std::vector<Mail> mails() const {
        std::vector<Mail> result;
        std::istringstream in(raw());
        Mail m;
        for (std::string line; std::getline(in, line);) {
            const size_t blank = line.find(' ');
            const std::string word = line.substr(0, blank);
            const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
            if (word == "MAIL") m.from = rest;
            else if (word == "RCPT") m.rcpt.push_back(rest);
            else if (word == "AUTH") m.auth = rest;
            else if (word == "TLS") m.tls = rest == "yes";
            else if (word == "HEADER") m.headers.push_back(rest);
            else if (word == "WIRE") {
                std::istringstream fields(rest);
                std::string bare, eight;
                fields >> bare >> m.longest >> eight;
                m.bareLf = bare == "yes";
                m.eightBit = eight == "yes";
            }
            else if (word == "PART") {
                std::istringstream fields(rest);
                Part p;
                std::string shownHex;
                fields >> p.type >> p.encoding >> p.filename >> p.hex >> p.charset >> shownHex >> p.longest;
                if (p.hex == "-") p.hex.clear();
                if (p.charset == "-") p.charset.clear();
                for (char& c : p.charset) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                for (size_t i = 0; shownHex != "-" && i + 1 < shownHex.size(); i += 2)
                    p.shown += static_cast<char>(std::stoi(shownHex.substr(i, 2), nullptr, 16));
                m.parts.push_back(p);
            } else if (word == "END") {
                result.push_back(m);
                m = Mail();
            }
        }
        return result;
    }

    int port = 0;

  private:
    tvtest::ScratchDir _dir;
    std::string _out = _dir.file("received");
    std::unique_ptr<tvtest::Child> _child;
};

// The exception a call raises; its message is empty when there was none.
CvException raised(const std::function<void()>& call) {
    try {
        call();
    } catch (const CvException& e) {
        return e;
    }
    return CvException("");
}

std::string str(const RWEString& s) { return std::string(s.data(), s.length()); }

IPESmtp* basic(IPESmtp& mail, int port) {
    mail.setMailServer("127.0.0.1");
    mail.setMailPort(port);
    mail.setFrom("cv@example.org");
    return &mail;
}

}  // namespace

TEST(IPESmtp, SendsTheMessageToEveryList) {
    Sink sink;
    tvtest::ScratchDir dir;
    std::string attached;
    for (int i = 0; i < 3000; ++i) attached += static_cast<char>(i * 7 % 256);
    const std::string file = dir.write("report.bin", attached);

    IPESmtp mail;
    basic(mail, sink.port);
    mail.addTo("a@example.org");
    mail.addTo("b@example.org");
    mail.addBcc("h@example.org");
    mail.setSubject("Job 12 finished");
    mail.setText("hello\n");
    mail.addAttachmentFile(file.c_str(), "application/octet-stream");
    mail.send();

    const std::vector<Mail> mails = sink.mails();
    ASSERT_EQ(mails.size(), 1u) << sink.raw();
    const Mail& m = mails[0];
    EXPECT_EQ(m.from, "cv@example.org");
    EXPECT_EQ(m.rcpt, (std::vector<std::string>{"a@example.org", "b@example.org", "h@example.org"}));
    EXPECT_TRUE(m.hasHeader("To: a@example.org,b@example.org")) << sink.raw();
    EXPECT_TRUE(m.hasHeader("From: cv@example.org"));
    EXPECT_TRUE(m.hasHeader("Subject: Job 12 finished"));
    EXPECT_FALSE(m.hasHeader("Bcc:")) << sink.raw();
    EXPECT_TRUE(m.hasHeader("Date: "));
    EXPECT_TRUE(m.hasHeader("Message-ID: <"));
    ASSERT_EQ(m.parts.size(), 2u) << sink.raw();
    EXPECT_EQ(m.parts[0].type, "text/plain");
    EXPECT_EQ(m.parts[0].hex, hex("hello\r\n"));  // line ends go as CRLF
    EXPECT_EQ(m.parts[1].type, "application/octet-stream");
    EXPECT_EQ(m.parts[1].encoding, "base64");
    EXPECT_EQ(m.parts[1].filename, "report.bin");
    EXPECT_EQ(m.parts[1].hex, hex(attached));
    EXPECT_FALSE(m.tls);
    EXPECT_EQ(m.auth, "");
}

// What reports send: long lines, long headers, many recipients, other alphabets and Unix
// line ends all arrive as given, and the bytes on the wire keep the SMTP limits.
TEST(IPESmtp, MailThatReportsMakeArrivesWhole) {
    Sink sink;
    tvtest::ScratchDir dir;
    std::string longSubject;
    for (int i = 0; longSubject.size() < 1500; ++i) longSubject += (i ? " word" : "Word") + std::to_string(i);
    std::vector<std::string> many;
    for (int i = 0; i < 150; ++i) many.push_back("user" + std::to_string(i) + "@example.org");
    const std::string umlaut = dir.write("Z\xc3\xbcrich.txt", "z\n");
    const std::string quoted = dir.write("a\"b.txt", "q\n");
    struct Case {
        const char* name;
        std::function<void(IPESmtp&)> compose;
        std::function<void(const Mail&)> check;
    } cases[] = {
        {"a 3,000-character line",
         [](IPESmtp& m) { m.setText(std::string(3000, 'A') + "\n" + "\xe9t\xe9\n"); },
         [](const Mail& m) {
             ASSERT_EQ(m.parts.size(), 1u);
             EXPECT_EQ(m.parts[0].encoding, "quoted-printable");
             EXPECT_EQ(m.parts[0].hex, hex(std::string(3000, 'A') + "\r\n\xe9t\xe9\r\n"));
         }},
        {"a 1,500-character subject", [&](IPESmtp& m) { m.setSubject(longSubject.c_str()); },
         [&](const Mail& m) { EXPECT_EQ(m.header("Subject"), longSubject); }},
        {"a subject of one long word", [](IPESmtp& m) { m.setSubject(std::string(1200, 'x').c_str()); },
         [](const Mail& m) { EXPECT_EQ(m.header("Subject"), std::string(1200, 'x')); }},
        {"150 recipients",
         [&](IPESmtp& m) {
             for (const std::string& a : many) m.addTo(a.c_str());
         },
         [&](const Mail& m) {
             EXPECT_EQ(m.rcpt, many);
             std::vector<std::string> to;
             std::istringstream list(m.header("To"));
             for (std::string a; std::getline(list, a, ',');) to.push_back(a.substr(a.find_first_not_of(' ')));
             EXPECT_EQ(to, many);
         }},
        {"a subject in another alphabet",
         [](IPESmtp& m) { m.setSubject("Rapport \xc3\xa0 Z\xc3\xbcrich \xe2\x80\x93 \xce\xb1\xce\xb2"); },
         [](const Mail& m) { EXPECT_EQ(m.header("Subject"), "Rapport \xc3\xa0 Z\xc3\xbcrich \xe2\x80\x93 \xce\xb1\xce\xb2"); }},
        {"a text with Unix line ends", [](IPESmtp& m) { m.setText("hello\nworld\n"); },
         [](const Mail& m) {
             ASSERT_EQ(m.parts.size(), 1u);
             EXPECT_EQ(m.parts[0].encoding, "7bit");
             EXPECT_EQ(m.parts[0].hex, hex("hello\r\nworld\r\n"));
         }},
        {"attachments named in another alphabet and with a quote",
         [&](IPESmtp& m) {
             m.addAttachmentFile(umlaut.c_str());
             m.addAttachmentFile(quoted.c_str());
         },
         [](const Mail& m) {
             ASSERT_EQ(m.parts.size(), 2u);
             EXPECT_EQ(m.parts[0].filename, "Z\xc3\xbcrich.txt");
             EXPECT_EQ(m.parts[1].filename, "a\"b.txt");
             EXPECT_EQ(m.parts[1].hex, hex("q\n"));
         }},
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IPESmtp mail;
        basic(mail, sink.port);
        if (std::string(c.name) != "150 recipients") mail.addTo("a@example.org");
        c.compose(mail);
        const CvException e = raised([&] { mail.send(); });
        if (*e.why()) {
            ADD_FAILURE() << e.why() << " " << e.code().data() << " " << e.vendorMessage().data();
            continue;
        }
        const std::vector<Mail> mails = sink.mails();
        ASSERT_EQ(mails.size(), ++sent) << sink.raw();
        const Mail& m = mails.back();
        EXPECT_FALSE(m.bareLf);
        EXPECT_LE(m.longest, 998u);
        c.check(m);
    }
}

namespace {

// ISO-8859-1 bytes as UTF-8.
std::string latin1ToUtf8(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xc0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

}  // namespace

// A text that is not ASCII names its charset, as the subject chooses it, and travels in
// 7-bit lines: a reader shows the characters that were given.
TEST(IPESmtp, TextKeepsItsCharacters) {
    Sink sink;
    std::string longUtf8;
    while (longUtf8.size() < 3000) longUtf8 += "Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x93 ";
    const struct Case {
        const char* name;
        std::string text;     // as given to setText
        const char* charset;  // "" for none
        std::string shown;    // what a reader shows, in UTF-8
    } cases[] = {
        {"UTF-8", "Gr\xc3\xbc\xc3\x9f" "e\n", "utf-8", "Gr\xc3\xbc\xc3\x9f" "e\r\n"},
        {"ISO-8859-1", "Gr\xfc\xdf" "e aus Z\xfcrich\n", "iso-8859-1", latin1ToUtf8("Gr\xfc\xdf" "e aus Z\xfcrich\r\n")},
        {"a long UTF-8 line", longUtf8 + "\n", "utf-8", crlf(longUtf8 + "\n")},
        {"ASCII", "Gruesse\n", "", "Gruesse\r\n"},
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IPESmtp mail;
        basic(mail, sink.port);
        mail.addTo("a@example.org");
        mail.setSubject("Gr\xc3\xbc\xc3\x9f" "e");
        mail.setText(c.text.c_str());
        mail.send();
        const std::vector<Mail> mails = sink.mails();
        ASSERT_EQ(mails.size(), ++sent) << sink.raw();
        const Mail& m = mails.back();
        ASSERT_EQ(m.parts.size(), 1u) << sink.raw();
        const Part& p = m.parts[0];
        EXPECT_EQ(p.type, "text/plain");
        EXPECT_EQ(p.charset, c.charset) << sink.raw();
        EXPECT_EQ(p.shown, c.shown) << sink.raw();
        EXPECT_EQ(p.hex, hex(crlf(c.text)));
        if (*c.charset) {
            EXPECT_TRUE(p.encoding == "quoted-printable" || p.encoding == "base64") << p.encoding;
        }
        EXPECT_FALSE(m.eightBit) << sink.raw();
        EXPECT_LE(p.longest, 76u) << sink.raw();
        EXPECT_FALSE(m.bareLf);
    }
}

TEST(IPESmtp, RepeatedSendsAndNewMessages) {
    Sink sink;
    tvtest::ScratchDir dir;
    const std::string file = dir.write("a.txt", "attached text\n");
    IPESmtp mail;
    basic(mail, sink.port);
    mail.addCc("c@example.org");
    mail.addAttachmentFile(file.c_str());  // text/plain by default, and no text part
    mail.send();
    mail.send();  // the same parts to the same lists
    std::vector<Mail> mails = sink.mails();
    ASSERT_EQ(mails.size(), 2u);
    for (const Mail& m : mails) {
        EXPECT_EQ(m.rcpt, std::vector<std::string>{"c@example.org"});
        EXPECT_TRUE(m.hasHeader("Cc: c@example.org"));
        ASSERT_EQ(m.parts.size(), 1u);
        EXPECT_EQ(m.parts[0].type, "text/plain");
        EXPECT_EQ(m.parts[0].filename, "a.txt");
        EXPECT_EQ(m.parts[0].hex, hex("attached text\n"));  // a file goes as it is (base64)
    }

    // A new message has no recipient left: the send fails and nothing arrives.
    mail.initMessage();
    const CvException none = raised([&] { mail.send(); });
    EXPECT_STREQ(none.why(), "IPESmtp error");
    EXPECT_GT(std::atoi(none.code().data()), 0);
    EXPECT_EQ(sink.mails().size(), 2u);

    // Two texts are two parts; the object is usable after the failure.
    mail.addTo("d@example.org");
    mail.setText("one");
    mail.setText("two");
    mail.send();
    mails = sink.mails();
    ASSERT_EQ(mails.size(), 3u);
    ASSERT_EQ(mails[2].parts.size(), 2u);
    EXPECT_EQ(mails[2].parts[0].hex, hex("one"));
    EXPECT_EQ(mails[2].parts[1].hex, hex("two"));
    EXPECT_FALSE(mails[2].hasHeader("Cc:"));
}

TEST(IPESmtp, FailuresCarryTheirCodesAndNothingIsSent) {
    Sink sink;
    Sink silent({"--silent"});
    Sink rejecting({"--reject-data"});
    Sink refusing({"--refuse-rcpt", "bad@example.org"});
    tvtest::ScratchDir dir;
    const std::string folder = dir.file("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    tvtest::DeadPort dead;
    tvtest::EnvVar timeout("CV_SMTP_TIMEOUT", "2");
    struct Case {
        const char* name;
        int port;
        std::function<void(IPESmtp&)> compose;
        int code;
        const char* vendor;   // part of the vendor text
        const char* context;  // "" for none
    } cases[] = {
        {"no server listening", dead.port, [](IPESmtp& m) { m.addTo("a@example.org"); }, 7, "onnect",
         "IPESmtp::send()\n"},
        {"missing attachment", sink.port,
         [](IPESmtp& m) {
             m.addTo("a@example.org");
             m.addAttachmentFile("/nonexistent/x.txt");
         },
         26, "/nonexistent/x.txt", "IPESmtp::send()\n"},
        {"silent server", silent.port, [](IPESmtp& m) { m.addTo("a@example.org"); }, 28, "", "IPESmtp::send()\n"},
        {"header injection in the subject", sink.port, [](IPESmtp& m) { m.setSubject("x\r\nBcc: e@x"); }, 43,
         "invalid character in mail header value", ""},
        {"two addresses in one", sink.port, [](IPESmtp& m) { m.addTo("a@example.org b@example.org"); }, 43,
         "invalid character in mail header value", ""},
        {"a line end in an address", sink.port, [](IPESmtp& m) { m.addCc("a@example.org\nRCPT TO:<e@x>"); }, 43,
         "invalid character in mail header value", ""},
        {"an angle bracket in the sender", sink.port, [](IPESmtp& m) { m.setFrom("<e@x>"); }, 43,
         "invalid character in mail header value", ""},
        {"a line end in Reply-To", sink.port, [](IPESmtp& m) { m.setReplyTo("r@x\r\n"); }, 43,
         "invalid character in mail header value", ""},
        {"a line end in an attachment's path", sink.port,
         [](IPESmtp& m) {
             m.addTo("a@example.org");
             m.addAttachmentFile("/tmp/a\"b\r\nBcc: evil@x.org");
         },
         43, "invalid character in mail header value", ""},
        {"a folder as an attachment", sink.port,
         [&folder](IPESmtp& m) {
             m.addTo("a@example.org");
             m.addAttachmentFile(folder.c_str());
         },
         26, "not a regular file", "IPESmtp::send()\n"},
        // The server's refusals carry its reply code and its reason.
        {"refused after the data", rejecting.port,
         [](IPESmtp& m) {
             m.addTo("a@example.org");
             m.setText("text");
         },
         554, "554 5.6.0 Message refused by policy", "IPESmtp::send()\n"},
        {"one recipient refused", refusing.port,
         [](IPESmtp& m) {
             m.addTo("a@example.org");
             m.addCc("bad@example.org");
             m.setText("text");
         },
         550, "recipient refused <bad@example.org>: 550 5.1.1 No such user here", "IPESmtp::send()\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IPESmtp mail;
        basic(mail, c.port);
        const CvException e = raised([&] {
            c.compose(mail);
            mail.send();
        });
        EXPECT_STREQ(e.why(), "IPESmtp error");
        EXPECT_EQ(str(e.originator()), "ipworks");
        EXPECT_EQ(str(e.code()), std::to_string(c.code)) << e.vendorMessage().data();
        EXPECT_NE(str(e.vendorMessage()).find(c.vendor), std::string::npos) << e.vendorMessage().data();
        EXPECT_EQ(str(e.context()), c.context);
    }
    EXPECT_EQ(sink.raw(), "");
    EXPECT_EQ(rejecting.raw(), "");
    EXPECT_EQ(refusing.raw(), "");

    IPESmtp mail;
    const CvException memory = raised([&] { mail.addAttachment(nullptr, "text/plain"); });
    EXPECT_STREQ(memory.why(), "IPESmtp error");
    EXPECT_EQ(str(memory.vendorMessage()), "addAttachment from memory is not supported");
}

TEST(IPESmtp, SettingsReadBack) {
    IPESmtp mail("mail.example.org");
    EXPECT_EQ(str(mail.getMailServer()), "mail.example.org");
    EXPECT_EQ(str(mail.getFrom()), "");  // never set: empty
    mail.setMailPort(70000);              // an unsigned 16-bit port
    EXPECT_EQ(str(mail.getMailPort()), "4464");
    mail.setUser("u");
    mail.setPassword("p");
    mail.setFirewallHost("fw");
    mail.setFirewallUser("fu");
    mail.setFirewallPassword("fp");
    mail.setFirewallPort(1080);
    mail.setFirewallType(3);
    EXPECT_EQ(str(mail.getUser()), "u");
    EXPECT_EQ(str(mail.getPassword()), "p");
    EXPECT_EQ(str(mail.getFirewallHost()), "fw");
    EXPECT_EQ(str(mail.getFirewallUser()), "fu");
    EXPECT_EQ(str(mail.getFirewallPassword()), "fp");
    EXPECT_EQ(mail.getFirewallPort(), 1080);
    EXPECT_EQ(mail.getFirewallType(), 3);
    EXPECT_STREQ(raised([&] { mail.setFirewallType(9); }).why(), "IPESmtp error");
    EXPECT_EQ(mail.getFirewallType(), 3);
}

TEST(IPESmtp, CredentialsTravelOnlyOverTlsAndSecretsAreNeverShown) {
    tvtest::ScratchDir dir;
    const std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
    const tvtest::ProgramRun made = tvtest::runProgram(
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
         "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
    ASSERT_EQ(made.status, 0) << made.err;
    Sink tls({"--tls", cert, key});
    Sink plain;

    auto compose = [](IPESmtp& mail, int port) {
        basic(mail, port);
        mail.setUser("operator");
        mail.setPassword("s3cret");
        mail.addTo("a@example.org");
        mail.setText("body text");
    };
    std::string shown;  // the trace and every exception text
    auto note = [&shown](const CvException& e) {
        shown += std::string(e.why()) + str(e.vendorMessage()) + str(e.context());
    };
    {
        tvtest::CaptureStdout out;
        tvtest::CaptureStderr err;
        {
            tvtest::EnvVar ca("CV_SMTP_CA_FILE", cert);
            IPESmtp mail;
            compose(mail, tls.port);
            mail.send();
        }
        // The plain server never offers TLS: the send stops before the credentials leave.
        {
            IPESmtp mail;
            compose(mail, plain.port);
            const CvException e = raised([&] { mail.send(); });
            EXPECT_STREQ(e.why(), "IPESmtp error");
            EXPECT_EQ(str(e.code()), "64") << e.vendorMessage().data();
            note(e);
        }
        // Without the certificate named, the self-signed one is refused.
        {
            tvtest::EnvVar ca("CV_SMTP_CA_FILE", std::nullopt);
            IPESmtp mail;
            compose(mail, tls.port);
            const CvException e = raised([&] { mail.send(); });
            EXPECT_STREQ(e.why(), "IPESmtp error");
            EXPECT_EQ(str(e.code()), "60") << e.vendorMessage().data();
            note(e);
        }
        shown += out.text() + err.text();
    }
    EXPECT_NE(shown.find("IPESmtp::setPassword"), std::string::npos) << shown;
    EXPECT_NE(shown.find("IPESmtp::send"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("body text"), std::string::npos) << shown;

    const std::vector<Mail> mails = tls.mails();
    ASSERT_EQ(mails.size(), 1u) << tls.raw();
    EXPECT_TRUE(mails[0].tls);
    EXPECT_EQ(mails[0].auth, "operator s3cret");
    EXPECT_NE(tls.raw().find("AUTHSEEN operator s3cret yes"), std::string::npos) << tls.raw();
    EXPECT_EQ(plain.raw(), "");
}
