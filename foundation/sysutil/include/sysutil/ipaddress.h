// IPv4 addresses and netmasks: dotted-quad text, 32-bit integers, class letters and the
// usual tests, default and common-prefix netmasks. CvIPAddress is the abstract base.
#pragma once

#include "kit/collectable.h"
#include "kitext/rwestring.h"

class CvIPAddress : public RWCollectable {
  public:
    ~CvIPAddress() override;

    virtual RWEString version() const = 0;
    virtual int isValid() const = 0;
    virtual int isLoopback() const = 0;
    virtual int isBroadcast() const = 0;
    virtual int isUnknown() const = 0;
    virtual RWEString toString() const = 0;
    virtual void fromString(const RWEString text) = 0;
    virtual int byteCount() const = 0;
    virtual unsigned char byteAt(int index) const = 0;
    // A new copy owned by the caller.
    virtual CvIPAddress* clone() const = 0;
};

class CvIPv4Address : public CvIPAddress {
  public:
    static const int BYTES = 4;
    static const int BITS_IN_BYTE = 8;
    static const int BITS = 32;
    static const unsigned char HIGH_ORDER_BIT = 0x80;
    static const unsigned char BIT6 = 0x40;
    static const unsigned char BIT5 = 0x20;
    static const unsigned char BIT4 = 0x10;
    static const unsigned char ALL_BITS_SET = 0xFF;
    static const char CLASS_A = 'A';
    static const char CLASS_B = 'B';
    static const char CLASS_C = 'C';
    static const char CLASS_D = 'D';
    static const char CLASS_E = 'E';
    static const char* const PATTERN;
    static const char* const BYTE_PATTERN;

    CvIPv4Address() = default;
    explicit CvIPv4Address(const RWEString text);
    explicit CvIPv4Address(const unsigned char* bytes);
    explicit CvIPv4Address(const unsigned value);
    CvIPv4Address(const CvIPv4Address& other);
    CvIPv4Address& operator=(const CvIPv4Address& other);
    ~CvIPv4Address() override;

    void fromString(const RWEString text) override;
    void fromInt(unsigned value);
    unsigned toInt() const;
    RWEString toString() const override;
    static RWEString stringFromBytes(const unsigned char* bytes);
    // Parses dotted text into bytes; 1 on success. A group above 255 fails after the
    // groups before it were written.
    static int bytesFromString(unsigned char* bytes, const RWEString text);

    char netClass() const;
    int isPrivate() const;
    int isLoopback() const override;
    int isBroadcast() const override;  // any byte is 255
    int isUnknown() const override;    // any byte is 0
    RWEString version() const override;
    int isValid() const override { return _valid; }
    int byteCount() const override { return BYTES; }
    // Byte index (0 = first); 0 for an index outside 0..3.
    unsigned char byteAt(int index) const override;
    CvIPAddress* clone() const override;

  protected:
    unsigned char _bytes[BYTES] = {0, 0, 0, 0};
    int _valid = 0;
};

class CvIPv4Netmask : public CvIPv4Address {
  public:
    // Valid only when the text parses and is a run of ones followed by zeros.
    explicit CvIPv4Netmask(const RWEString text);
    // The class mask of the address: A /8, B /16, C /24; D and E give an invalid mask.
    explicit CvIPv4Netmask(const CvIPv4Address& address);
    // The longest common prefix of a and b.
    CvIPv4Netmask(const CvIPv4Address& a, const CvIPv4Address& b);
    explicit CvIPv4Netmask(int bits);
    CvIPv4Netmask(const CvIPv4Netmask& other);
    CvIPv4Netmask& operator=(const CvIPv4Netmask& other);
    ~CvIPv4Netmask() override;

    // Network bits from a, host bits from b; the result is valid.
    virtual CvIPv4Address apply(const CvIPv4Address a, const CvIPv4Address b);
    virtual CvIPv4Address apply(const CvIPv4Address a);
    // The number of leading one bits; 0 for an invalid mask.
    virtual int bits();

    // Bits outside 0..32 make the mask invalid and leave the bytes alone.
    void setBits(int bits);
    static int validMask(const unsigned char* bytes);
    CvIPAddress* clone() const override;
};
