// Basic definitions of the kit layer: positions, class ids, nil.
#pragma once

#include <cstddef>
#include <cstdint>

// "Not found" position: all bits set.
inline constexpr size_t RW_NPOS = static_cast<size_t>(-1);

// Class identifiers of persistent (collectable) classes. The kit's own classes use
// ids at 0x8000 or above; the system's classes stay below.
using RWClassID = unsigned short;

inline constexpr std::nullptr_t rwnil = nullptr;

// Marker type for constructors that reserve room without setting text.
enum RWSize_T_Tag { RWReserve };
