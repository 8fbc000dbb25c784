// The hand-coded wire forms: the record header, the lists (a chain of links, each
// {unused long, optional next link, optional item}, so every item follows the whole chain,
// the last item first) and the zone rule chain. Iterative and bounded, so a peer cannot
// make the decoder recurse or allocate without limit.
#include "xdrtypes.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool_t xdrChars(XDR* xdrs, char* text, u_int n) {
    return xdr_vector(xdrs, text, n, sizeof(char), reinterpret_cast<xdrproc_t>(xdr_char));
}

// The list header after the head link: 12 chars, a long and a char, carrying nothing.
bool_t xdrHeaderTail(XDR* xdrs) {
    for (int i = 0; i < 14; ++i) {
        int zero = 0;
        if (!xdr_int(xdrs, &zero)) return FALSE;
    }
    return TRUE;
}

}  // namespace

namespace legacy {

bool_t xdrChainList(XDR* xdrs, u_int* count, char** items, u_int size, ItemCoder proc) {
    if (xdrs->x_op == XDR_FREE) {
        if (*items) {
            for (u_int i = 0; i < *count; ++i) proc(xdrs, *items + static_cast<size_t>(i) * size);
            std::free(*items);
        }
        *items = nullptr;
        *count = 0;
        return TRUE;
    }
    if (xdrs->x_op == XDR_ENCODE) {
        // Head link, one link per item, the end marker.
        u_int links = *count + 2;
        for (u_int i = 0; i < links; ++i) {
            int unused = 0;
            bool_t next = i + 1 < links;
            if (!xdr_int(xdrs, &unused) || !xdr_bool(xdrs, &next)) return FALSE;
        }
        bool_t none = FALSE, present = TRUE;
        if (!xdr_bool(xdrs, &none)) return FALSE;  // the end marker
        for (u_int i = *count; i-- > 0;)
            if (!xdr_bool(xdrs, &present) || !proc(xdrs, *items + static_cast<size_t>(i) * size))
                return FALSE;
        return xdr_bool(xdrs, &none) && xdrHeaderTail(xdrs);  // the head link
    }
    *items = nullptr;
    *count = 0;
    u_int links = 0;
    for (;;) {
        int unused;
        bool_t next;
        if (!xdr_int(xdrs, &unused) || !xdr_bool(xdrs, &next)) return FALSE;
        if (++links > kMaxListItems + 2) return FALSE;
        if (!next) break;
    }
    char* slots = static_cast<char*>(std::calloc(links, size));
    if (!slots) return FALSE;
    // Items arrive from the deepest link up: fill from the end to keep chain order.
    u_int got = 0;
    bool_t ok = TRUE;
    for (u_int i = 0; i < links && ok; ++i) {
        bool_t present;
        if (!xdr_bool(xdrs, &present)) {
            ok = FALSE;
            break;
        }
        if (!present) continue;
        char* slot = slots + static_cast<size_t>(links - 1 - got) * size;
        ++got;
        if (!proc(xdrs, slot)) ok = FALSE;
    }
    if (ok) ok = xdrHeaderTail(xdrs);
    if (got > 0) std::memmove(slots, slots + static_cast<size_t>(links - got) * size,
                              static_cast<size_t>(got) * size);
    *items = slots;
    *count = got;
    if (!ok) {
        XDR freer{};
        freer.x_op = XDR_FREE;
        xdrChainList(&freer, count, items, size, proc);
    }
    return ok;
}

}  // namespace legacy

extern "C" {

bool_t xdr_loghdr(XDR* xdrs, loghdr* h) {
    return xdr_int(xdrs, &h->time) && xdr_int(xdrs, &h->time2) && xdr_int(xdrs, &h->pid) &&
           xdrChars(xdrs, h->key, sizeof h->key) && xdrChars(xdrs, h->ident, sizeof h->ident) &&
           xdrChars(xdrs, h->node, sizeof h->node) &&
           xdrChars(xdrs, h->extra1, sizeof h->extra1) &&
           xdrChars(xdrs, h->extra2, sizeof h->extra2) &&
           xdrChars(xdrs, h->extra3, sizeof h->extra3);
}

bool_t xdr_tagOfString(XDR* xdrs, tagOfString* list) {
    return legacy::xdrChainList(xdrs, &list->count, reinterpret_cast<char**>(&list->items),
                                sizeof(char*), [](XDR* x, void* item) {
                                    return xdr_string(x, static_cast<char**>(item), legacy::kMaxString);
                                });
}

// {optional next, year, start month, start week, end month, end week}: the flags of the
// whole chain come first, then the fields of the last rule up to the first.
bool_t xdr_node_time_str(XDR* xdrs, node_time_str* head) {
    auto fields = [xdrs](node_time_str* n) {
        return xdr_int(xdrs, &n->year) && xdr_int(xdrs, &n->smonth) &&
               xdr_int(xdrs, &n->sweek) && xdr_int(xdrs, &n->emonth) && xdr_int(xdrs, &n->eweek);
    };
    if (xdrs->x_op == XDR_FREE) {
        for (node_time_str* n = head->next; n;) {
            node_time_str* next = n->next;
            std::free(n);
            n = next;
        }
        head->next = nullptr;
        return TRUE;
    }
    std::vector<node_time_str*> chain;
    if (xdrs->x_op == XDR_ENCODE) {
        for (node_time_str* n = head; n; n = n->next) {
            if (chain.size() > legacy::kMaxListItems) return FALSE;
            chain.push_back(n);
            bool_t next = n->next != nullptr;
            if (!xdr_bool(xdrs, &next)) return FALSE;
        }
    } else {
        head->next = nullptr;
        chain.push_back(head);
        for (;;) {
            bool_t next;
            if (!xdr_bool(xdrs, &next)) return FALSE;
            if (!next) break;
            if (chain.size() > legacy::kMaxListItems) return FALSE;
            auto* n = static_cast<node_time_str*>(std::calloc(1, sizeof(node_time_str)));
            if (!n) return FALSE;
            chain.back()->next = n;
            chain.push_back(n);
        }
    }
    for (size_t i = chain.size(); i-- > 0;)
        if (!fields(chain[i])) return FALSE;
    return TRUE;
}
}
