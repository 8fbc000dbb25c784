// Helpers of the delivery stages.
#pragma once

#include <exception>

#include "kitext/rwestring.h"

namespace delivery {

// The text with its backslash escapes replaced by the characters they stand for; a lone
// backslash at the end stays as it is.
inline RWEString unescaped(const RWEString& text) {
    try {
        return text.unescape();
    } catch (const std::exception&) {
        return RWEString(text.data(), text.length() - 1).unescape() + "\\";
    }
}

}  // namespace delivery
