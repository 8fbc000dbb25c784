// The list forms of the name service's records, over the common chain coding.
#include "nameservice.h"

namespace {

template <class T, bool_t (*Code)(XDR*, T*)>
bool_t item(XDR* xdrs, void* p) {
    return Code(xdrs, static_cast<T*>(p));
}

template <class List, class T, bool_t (*Code)(XDR*, T*)>
bool_t chain(XDR* xdrs, List* list) {
    return legacy::xdrChainList(xdrs, &list->count, reinterpret_cast<char**>(&list->items),
                                sizeof(T), item<T, Code>);
}

}  // namespace

extern "C" {

bool_t xdr_tagOfDisplay(XDR* xdrs, tagOfDisplay* list) {
    return chain<tagOfDisplay, display_node, xdr_display_node>(xdrs, list);
}

bool_t xdr_tagOfTlk(XDR* xdrs, tagOfTlk* list) {
    return chain<tagOfTlk, tlk_node, xdr_tlk_node>(xdrs, list);
}

bool_t xdr_tagOfCvcTime(XDR* xdrs, tagOfCvcTime* list) {
    return chain<tagOfCvcTime, node_cvc_tz_info, xdr_node_cvc_tz_info>(xdrs, list);
}
}
