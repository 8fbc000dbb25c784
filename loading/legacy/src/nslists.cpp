// The list forms of the name service's records, over the common chain coding.
#include "nameservice.h"

extern "C" {

bool_t xdr_tagOfDisplay(XDR* xdrs, tagOfDisplay* list) {
    return legacy::xdrChainList(xdrs, &list->count, reinterpret_cast<char**>(&list->items),
                                sizeof(display_node), reinterpret_cast<xdrproc_t>(xdr_display_node));
}

bool_t xdr_tagOfTlk(XDR* xdrs, tagOfTlk* list) {
    return legacy::xdrChainList(xdrs, &list->count, reinterpret_cast<char**>(&list->items),
                                sizeof(tlk_node), reinterpret_cast<xdrproc_t>(xdr_tlk_node));
}

bool_t xdr_tagOfCvcTime(XDR* xdrs, tagOfCvcTime* list) {
    return legacy::xdrChainList(xdrs, &list->count, reinterpret_cast<char**>(&list->items),
                                sizeof(node_cvc_tz_info),
                                reinterpret_cast<xdrproc_t>(xdr_node_cvc_tz_info));
}
}
