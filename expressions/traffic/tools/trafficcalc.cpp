// trafficcalc MODEL QUESTION ARGUMENTS...
// Runs one traffic formula and prints its value, or the formula's error text (exit 1).
// A wrong command line prints the usage to standard error (exit 2).
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "sysutil/doublevalue.h"
#include "traffic/carriedblocking.h"
#include "traffic/gos.h"
#include "trafficmath/trafficmath.h"

namespace {

const char* const kUsage =
    "usage: trafficcalc MODEL QUESTION ARGUMENTS...\n"
    "  erlangb|poisson offered-gos N A | offered-circuits g A | offered-offered N g\n"
    "                  offered-capacity N g | carried-offered N C | carried-gos N C\n"
    "                  carried-required N C d\n"
    "  continuous blocking-e|blocking-p N C (null when out of range)\n"
    "             p-of-b|p-of-b-p n c100 | cap-b|cap-p n g | eng-cap n g poisson\n"
    "  erlangc acceptable|unacceptable|delay-all|delay-delayed c a d h\n"
    "          offered|carried c q d h | circuits carried q d h\n"
    "  kaufman minc i p PAIRS | allc p PAIRS | pb i C PAIRS | maxpb C PAIRS | verify PAIRS\n"
    "          (PAIRS: traffic and service class of each class)\n"
    "  engset|binomial gos servers sources traffic\n"
    "N, c, i, C, servers and sources are integers; everything else is a number.\n";

class UsageError {
  public:
    explicit UsageError(std::string text) : _text(std::move(text)) {}
    const std::string& text() const { return _text; }

  private:
    std::string _text;
};

int parseInt(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) {
        throw UsageError("not an integer: " + text);
    }
    return static_cast<int>(v);
}

double parseDouble(const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') throw UsageError("not a number: " + text);
    return v;
}

// The reader of the arguments of one formula, in the order the formula takes them.
class Arguments {
  public:
    explicit Arguments(std::vector<std::string> words) : _words(std::move(words)) {}
    int i() { return parseInt(next()); }
    double d() { return parseDouble(next()); }
    bool more() const { return _next < _words.size(); }
    void end() const {
        if (more()) throw UsageError("too many arguments");
    }

  private:
    const std::string& next() {
        if (!more()) throw UsageError("too few arguments");
        return _words[_next++];
    }
    std::vector<std::string> _words;
    size_t _next = 0;
};

// Prints a result; answers the exit status.
template <class T>
int print(const ResultValue<T>& r) {
    if (r.error) {
        std::printf("%s\n", r.message);
        return 1;
    }
    if constexpr (std::is_same_v<T, int>) {
        std::printf("%d\n", r.value);
    } else {
        std::printf("%.17g\n", r.value);
    }
    return 0;
}

using Formula = std::function<int(Arguments&)>;

struct Entry {
    const char* model;
    const char* question;
    Formula run;
};

template <class T>
Formula intDouble(ResultValue<T> (*f)(int, double)) {
    return [f](Arguments& a) {
        const int n = a.i();
        const double x = a.d();
        a.end();
        return print(f(n, x));
    };
}

template <class T>
Formula doubleDouble(ResultValue<T> (*f)(double, double)) {
    return [f](Arguments& a) {
        const double x = a.d();
        const double y = a.d();
        a.end();
        return print(f(x, y));
    };
}

Formula intDoubleDouble(ResultValue<int> (*f)(int, double, double)) {
    return [f](Arguments& a) {
        const int n = a.i();
        const double x = a.d();
        const double y = a.d();
        a.end();
        return print(f(n, x, y));
    };
}

Formula erlangC(ResultValue<double> (*f)(int, double, double, double)) {
    return [f](Arguments& a) {
        const int c = a.i();
        const double x = a.d();
        const double d = a.d();
        const double h = a.d();
        a.end();
        return print(f(c, x, d, h));
    };
}

Formula finiteSources(ResultValue<double> (*f)(int, int, double)) {
    return [f](Arguments& a) {
        const int servers = a.i();
        const int sources = a.i();
        const double traffic = a.d();
        a.end();
        return print(f(servers, sources, traffic));
    };
}

Formula nullable(DoubleValue (*f)(int, double)) {
    return [f](Arguments& a) {
        const int n = a.i();
        const double c = a.d();
        a.end();
        const DoubleValue v = f(n, c);
        if (v.isNull()) {
            std::printf("null\n");
        } else {
            std::printf("%.17g\n", v.value());
        }
        return 0;
    };
}

Formula engineering(double (*f)(double, double)) {
    return [f](Arguments& a) {
        const double n = a.d();
        const double x = a.d();
        a.end();
        std::printf("%.17g\n", f(n, x));
        return 0;
    };
}

Formula carriedBlocking(float (*f)(double, double, double)) {
    return [f](Arguments& a) {
        const double n = a.d();
        const double c100 = a.d();
        a.end();
        std::printf("%.9g\n", static_cast<double>(f(n, c100, 0.0)));
        return 0;
    };
}

// Reads the pairs that follow the fixed arguments and builds the model.
CvKaufmanRoberts kaufmanModel(Arguments& a) {
    std::vector<int> classes;
    std::vector<double> traffic;
    while (a.more()) {
        traffic.push_back(a.d());
        classes.push_back(a.i());
    }
    if (classes.empty()) throw UsageError("no class given");
    return CvKaufmanRoberts(static_cast<int>(classes.size()), classes.data(), traffic.data());
}

std::vector<Entry> formulas() {
    namespace EB = GOS::ErlangB;
    namespace P = GOS::Poisson;
    return {
        {"erlangb", "offered-gos", intDouble(EB::offered::GOS)},
        {"erlangb", "offered-circuits", doubleDouble(EB::offered::Circuits)},
        {"erlangb", "offered-offered", intDouble(EB::offered::Offered)},
        {"erlangb", "offered-capacity", intDouble(EB::offered::Capacity)},
        {"erlangb", "carried-offered", intDouble(EB::carried::Offered)},
        {"erlangb", "carried-gos", intDouble(EB::carried::GOS)},
        {"erlangb", "carried-required", intDoubleDouble(EB::carried::Required)},
        {"poisson", "offered-gos", intDouble(P::offered::GOS)},
        {"poisson", "offered-circuits", doubleDouble(P::offered::Circuits)},
        {"poisson", "offered-offered", intDouble(P::offered::Offered)},
        {"poisson", "offered-capacity", intDouble(P::offered::Capacity)},
        {"poisson", "carried-offered", intDouble(P::carried::Offered)},
        {"poisson", "carried-gos", intDouble(P::carried::GOS)},
        {"poisson", "carried-required", intDoubleDouble(P::carried::Required)},
        {"continuous", "blocking-e", nullable(cvProbabilityOfBlockingE)},
        {"continuous", "blocking-p", nullable(cvProbabilityOfBlockingP)},
        {"continuous", "p-of-b", carriedBlocking(Eng_p_of_b)},
        {"continuous", "p-of-b-p", carriedBlocking(Eng_p_of_b_p)},
        {"continuous", "cap-b", engineering(Eng_cap_b)},
        {"continuous", "cap-p", engineering(Eng_cap_p)},
        {"continuous", "eng-cap",
         [](Arguments& a) {
             const double n = a.d();
             const double g = a.d();
             const int poisson = a.i();
             a.end();
             std::printf("%.17g\n", Eng_eng_cap(n, g, poisson));
             return 0;
         }},
        {"erlangc", "acceptable", erlangC(TrafficErlangC::DelayProbability::Acceptable)},
        {"erlangc", "unacceptable", erlangC(TrafficErlangC::DelayProbability::Unacceptable)},
        {"erlangc", "delay-all", erlangC(TrafficErlangC::Delay::All)},
        {"erlangc", "delay-delayed", erlangC(TrafficErlangC::Delay::Delayed)},
        {"erlangc", "offered", erlangC(TrafficErlangC::Offered)},
        {"erlangc", "carried", erlangC(TrafficErlangC::Carried)},
        {"erlangc", "circuits",
         [](Arguments& a) {
             const double carried = a.d();
             const double q = a.d();
             const double d = a.d();
             const double h = a.d();
             a.end();
             return print(TrafficErlangC::Circuits(carried, q, d, h));
         }},
        {"kaufman", "minc",
         [](Arguments& a) {
             const int i = a.i();
             const double p = a.d();
             return print(kaufmanModel(a).MinC(i, p));
         }},
        {"kaufman", "allc",
         [](Arguments& a) {
             const double p = a.d();
             return print(kaufmanModel(a).AllC(p));
         }},
        {"kaufman", "pb",
         [](Arguments& a) {
             const int i = a.i();
             const int c = a.i();
             return print(kaufmanModel(a).PB(i, c));
         }},
        {"kaufman", "maxpb",
         [](Arguments& a) {
             const int c = a.i();
             return print(kaufmanModel(a).MaxPB(c));
         }},
        {"kaufman", "verify",
         [](Arguments& a) {
             std::printf("%s\n", kaufmanModel(a).verifyClasses() ? "true" : "false");
             return 0;
         }},
        {"engset", "gos", finiteSources(GOS::Engset::GOS)},
        {"binomial", "gos", finiteSources(GOS::Binomial::GOS)},
    };
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc < 3) throw UsageError("a model and a question are needed");
        const std::string model = argv[1];
        const std::string question = argv[2];
        for (const Entry& e : formulas()) {
            if (model == e.model && question == e.question) {
                Arguments args(std::vector<std::string>(argv + 3, argv + argc));
                return e.run(args);
            }
        }
        throw UsageError("unknown formula: " + model + " " + question);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "trafficcalc: %s\n%s", e.text().c_str(), kUsage);
        return 2;
    }
}
