// The replies of the legacy RPC services as a peer may send them. The input's first byte
// chooses the record, the rest is its XDR form: 0 readOut, 1 fstlstResult, 2 tagOfString,
// 3 tagOfCvcTime, 4 tagOfTlk, 5 tagOfDisplay, 6 ns_service_node, 7 node_time_str. A record
// that decodes encodes again to the bytes it was read from, and stays within the bounds.
// 8: an answer to the name servers' discovery call (the call's xid, then the datagram).
#include "logreader.h"
#include "nameservice.h"
#include "rpcclient.h"

#include "fuzzinput.h"

#include <cstring>
#include <vector>

namespace {

// Every coder is called with its own type: never through the variadic xdrproc_t.
template <class T>
void release(bool_t (*proc)(XDR*, T*), T* value) {
    XDR freer{};
    freer.x_op = XDR_FREE;
    proc(&freer, value);
}

template <class T>
bool decode(bool_t (*proc)(XDR*, T*), std::vector<char> bytes, T* value) {
    XDR x;
    xdrmem_create(&x, bytes.data(), static_cast<u_int>(bytes.size()), XDR_DECODE);
    bool ok = proc(&x, value);
    xdr_destroy(&x);
    return ok;
}

template <class T>
std::vector<char> encode(bool_t (*proc)(XDR*, T*), T* value, size_t room) {
    std::vector<char> out(room);
    XDR x;
    xdrmem_create(&x, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
    fuzz::check(proc(&x, value), "a decoded record encodes");
    out.resize(xdr_getpos(&x));
    xdr_destroy(&x);
    return out;
}

// Links without items are dropped and booleans normalised on decoding, so the form written
// back may be shorter; written again after a second reading it must not change.
template <class T>
void roundTrip(bool_t (*proc)(XDR*, T*), const uint8_t* data, size_t size) {
    T value{};
    if (decode(proc, std::vector<char>(data, data + size), &value)) {
        // The normal form is never longer than two words per link more than the input.
        std::vector<char> once = encode(proc, &value, 2 * size + 1024);
        T again{};
        fuzz::check(decode(proc, once, &again), "a written record reads back");
        fuzz::check(encode(proc, &again, once.size() + 16) == once, "a record is written alike twice");
        release(proc, &again);
    }
    release(proc, &value);
}

template <class T>
void run(bool_t (*proc)(XDR*, T*), const uint8_t* data, size_t size) {
    roundTrip<T>(proc, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t* rest = data + 1;
    size_t n = size - 1;
    if (data[0] % 9 == 8) {
        if (n < 4) return 0;
        uint32_t xid = (uint32_t{rest[0]} << 24) | (uint32_t{rest[1]} << 16) | (uint32_t{rest[2]} << 8) | rest[3];
        std::vector<unsigned char> reply(rest + 4, rest + n);  // exactly its size
        if (legacy::nullAnswered(reply.data(), reply.size(), xid)) {
            fuzz::check(reply.size() >= 24, "an answer holds its header");
            fuzz::check(std::memcmp(reply.data(), rest, 4) == 0, "an answer carries the call's xid");
        }
        return 0;
    }
    switch (data[0] % 9) {
    case 0: run(xdr_readOut, rest, n); break;
    case 1: run(xdr_fstlstResult, rest, n); break;
    case 2: run(xdr_tagOfString, rest, n); break;
    case 3: run(xdr_tagOfCvcTime, rest, n); break;
    case 4: run(xdr_tagOfTlk, rest, n); break;
    case 5: run(xdr_tagOfDisplay, rest, n); break;
    case 6: run(xdr_ns_service_node, rest, n); break;
    default: run(xdr_node_time_str, rest, n); break;
    }
    return 0;
}
