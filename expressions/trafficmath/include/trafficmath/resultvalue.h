// ResultValue<T>: the result of every traffic formula: a value, or an error flag with a
// message telling why. Formulas never throw; a set `error` is the only failure channel.
#pragma once

#include <concepts>
#include <memory>
#include <string>

template <class T>
class ResultValue {
  public:
    T value{};           // meaningful only when `error` is false
    bool error = false;  // set only when a parameter is out of range
    // NUL-terminated; "" unless `error` is set. The text is shared by every copy of the
    // result and stays readable while any copy lives.
    const char* message = "";

    static ResultValue ok(T v) {
        ResultValue r;
        r.value = v;
        return r;
    }
    static ResultValue failure(std::string text) {
        ResultValue r;
        r.error = true;
        r._text = std::make_shared<const std::string>(std::move(text));
        r.message = r._text->c_str();
        return r;
    }
    // A failure from any text that hands out its std::string, such as the kit's strings.
    template <class Text>
    requires requires(const Text& t) {
        { t.str() } -> std::convertible_to<std::string>;
    }
    static ResultValue failure(const Text& text) { return failure(std::string(text.str())); }
    // A failure carrying the message of another result.
    template <class U>
    static ResultValue failure(const ResultValue<U>& other) {
        ResultValue r;
        r.error = true;
        r._text = other._text;
        r.message = other.message;
        return r;
    }

  private:
    template <class U>
    friend class ResultValue;
    std::shared_ptr<const std::string> _text;
};

// The bound on circuit counts and capacities that keeps every traffic search finite and
// every table small; far above any real group.
struct TrafficLimits {
    static constexpr int maxCircuits = 1000000;
};

namespace IEEE {
// True when a double result is not a usable number (NaN or infinite).
bool uncomputable(double value);
}  // namespace IEEE
