// The wire types the protocol files use without defining: the record header of the day
// log reader and the list forms, whose routines are written by hand (xdrlists.cpp).
#pragma once

// Included by the generated headers inside their extern "C" block.
extern "C++" {
#include "legacy/daylog.h"
}

#include <rpc/rpc.h>

// A list as its items in chain order; on the wire a chain of links with a header.
typedef struct tagOfString {
    u_int count;
    char** items;
} tagOfString;

// One daylight rule of a zone; on the wire the whole chain precedes the first rule's fields.
typedef struct node_time_str {
    struct node_time_str* next;
    int year;
    int smonth;
    int sweek;
    int emonth;
    int eweek;
} node_time_str;

extern "C" {
bool_t xdr_loghdr(XDR*, loghdr*);
bool_t xdr_tagOfString(XDR*, tagOfString*);
bool_t xdr_node_time_str(XDR*, node_time_str*);
}

extern "C++" {
namespace legacy {
// Bounds of everything decoded from a peer.
constexpr u_int kMaxListItems = 100000;
constexpr u_int kMaxString = 65536;
constexpr u_int kMaxBody = 16u << 20;
// Codes one item (called directly, never through the variadic xdrproc_t).
using ItemCoder = bool_t (*)(XDR*, void*);
// A chain of links around `*count` items of `size` bytes at `*items`, each coded by `item`.
bool_t xdrChainList(XDR* xdrs, u_int* count, char** items, u_int size, ItemCoder item);
}  // namespace legacy
}
