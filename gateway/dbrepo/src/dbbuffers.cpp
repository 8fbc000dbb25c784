// The typed bulk arrays: each value goes from its array straight into the segment.
#include "dbrepo/dbbuffers.h"

#include <cstdint>
#include <cstring>

#include "gwmodel/segments.h"

const char* const CvDbIntBuffer::_DefaultFormat = "%d";
const char* const CvDbFloatBuffer::_DefaultFormat = "%lf";
const char* const CvDbDoubleBuffer::_DefaultFormat = "%lf";
const char* const CvDbIntVector::_DefaultFormat = "%d";
const char* const CvDbLongVector::_DefaultFormat = "%ld";
const char* const CvDbFloatVector::_DefaultFormat = "%lf";
const char* const CvDbDoubleVector::_DefaultFormat = "%lf";

namespace {

// The same 32 bits read as a signed int.
int asSigned(unsigned v) {
    int32_t s;
    std::memcpy(&s, &v, sizeof s);
    return s;
}

// Writes entries first .. first+count-1 to rows start ..; `put` stores one value.
template <class Array, class Put>
void copyRows(const Array& array, CvDataSegment* segment, int first, int start, int count,
              Put put) {
    for (int k = 0; k < count; ++k) {
        const auto i = static_cast<size_t>(first + k);
        if (array.isNull(i))
            segment->setNull(start + k);
        else
            put(start + k, array[i]);
    }
}

RWEString formatted(const char* format, int v) {
    return RWEString::format(format, v);
}
RWEString formatted(const char* format, long v) {
    return RWEString::format(format, v);
}
RWEString formatted(const char* format, double v) {
    return RWEString::format(format, v);
}

RWEString timeText(const RWDateTime& t, const RWEString& format) {
    return RWEString(t.asString(format.data(), RWZone::local(), RWLocale::global()));
}

}  // namespace

// ---- buffers on a statement

CvDbIntBuffer::CvDbIntBuffer(RWDBOSql statement, int entries, const char* format)
    : _array(static_cast<size_t>(entries)), _format(format) {
    statement[0] >> _array;
}
void CvDbIntBuffer::write(CvDataSegment* segment, int first, int start, int count) {
    copyRows(_array, segment, first, start, count,
             [segment](int row, int v) { segment->setInt(row, v); });
}
RWEString CvDbIntBuffer::operator[](int i) {
    const auto n = static_cast<size_t>(i);
    return _array.isNull(n) ? RWEString() : formatted(_format, _array[n]);
}

CvDbUnsignedIntBuffer::CvDbUnsignedIntBuffer(RWDBOSql statement, int entries)
    : _array(static_cast<size_t>(entries)) {
    statement[0] >> _array;
}
void CvDbUnsignedIntBuffer::write(CvDataSegment* segment, int first, int start, int count) {
    copyRows(_array, segment, first, start, count,
             [segment](int row, unsigned v) { segment->setInt(row, asSigned(v)); });
}
RWEString CvDbUnsignedIntBuffer::operator[](int i) {
    const auto n = static_cast<size_t>(i);
    return _array.isNull(n) ? RWEString() : formatted("%d", asSigned(_array[n]));
}

CvDbFloatBuffer::CvDbFloatBuffer(RWDBOSql statement, int entries, const char* format)
    : _array(static_cast<size_t>(entries)), _format(format) {
    statement[0] >> _array;
}
void CvDbFloatBuffer::write(CvDataSegment* segment, int first, int start, int count) {
    copyRows(_array, segment, first, start, count,
             [segment](int row, float v) { segment->setDouble(row, static_cast<double>(v)); });
}
RWEString CvDbFloatBuffer::operator[](int i) {
    const auto n = static_cast<size_t>(i);
    return _array.isNull(n) ? RWEString() : formatted(_format, static_cast<double>(_array[n]));
}

CvDbDoubleBuffer::CvDbDoubleBuffer(RWDBOSql statement, int entries, const char* format)
    : _array(static_cast<size_t>(entries)), _format(format) {
    statement[0] >> _array;
}
void CvDbDoubleBuffer::write(CvDataSegment* segment, int first, int start, int count) {
    copyRows(_array, segment, first, start, count,
             [segment](int row, double v) { segment->setDouble(row, v); });
}
RWEString CvDbDoubleBuffer::operator[](int i) {
    const auto n = static_cast<size_t>(i);
    return _array.isNull(n) ? RWEString() : formatted(_format, _array[n]);
}

CvDbStringBuffer::CvDbStringBuffer(RWDBOSql statement, int entries, int)
    : _array(static_cast<size_t>(entries)) {
    statement[0] >> _array;
}
void CvDbStringBuffer::write(CvDataSegment* segment, int first, int start, int count) {
    copyRows(_array, segment, first, start, count,
             [segment](int row, const RWCString& v) { segment->setString(row, v.data()); });
}
RWEString CvDbStringBuffer::operator[](int i) {
    const auto n = static_cast<size_t>(i);
    return _array.isNull(n) ? RWEString() : RWEString(_array[n]);
}

CvDbTimeBuffer::CvDbTimeBuffer(RWDBOSql statement, int entries, const RWEString& format)
    : _array(static_cast<size_t>(entries)), _format(format) {
    statement[0] >> _array;
}
void CvDbTimeBuffer::write(CvDataSegment* segment, int first, int start, int count) {
    copyRows(_array, segment, first, start, count,
             [segment](int row, const RWDateTime& v) { segment->setTime(row, v.toRWTime()); });
}
RWEString CvDbTimeBuffer::operator[](int i) {
    const auto n = static_cast<size_t>(i);
    return _array.isNull(n) ? RWEString() : timeText(_array[n], _format);
}

// ---- vectors on a bulk reader

CvDbIntVector::CvDbIntVector(RWDBBulkReader reader, int entries, const char* format)
    : _array(static_cast<size_t>(entries)), _format(format) {
    reader << _array;
}
void CvDbIntVector::write(CvDataSegment* segment, int first, int start, int count) {
    copyRows(_array, segment, first, start, count,
             [segment](int row, int v) { segment->setInt(row, v); });
}
RWEString CvDbIntVector::operator[](int i) {
    const auto n = static_cast<size_t>(i);
    return _array.isNull(n) ? RWEString() : formatted(_format, _array[n]);
}

CvDbUnsignedIntVector::CvDbUnsignedIntVector(RWDBBulkReader reader, int entries)
    : _array(static_cast<size_t>(entries)) {
    reader << _array;
}
void CvDbUnsignedIntVector::write(CvDataSegment* segment, int first, int start, int count) {
    copyRows(_array, segment, first, start, count,
             [segment](int row, unsigned v) { segment->setInt(row, asSigned(v)); });
}
RWEString CvDbUnsignedIntVector::operator[](int i) {
    const auto n = static_cast<size_t>(i);
    return _array.isNull(n) ? RWEString() : formatted("%d", asSigned(_array[n]));
}

CvDbLongVector::CvDbLongVector(RWDBBulkReader reader, int entries, const char* format)
    : _array(static_cast<size_t>(entries)), _format(format) {
    reader << _array;
}
void CvDbLongVector::write(CvDataSegment* segment, int first, int start, int count) {
    copyRows(_array, segment, first, start, count, [segment](int row, long v) {
        segment->setInt(row, asSigned(static_cast<unsigned>(v)));
    });
}
RWEString CvDbLongVector::operator[](int i) {
    const auto n = static_cast<size_t>(i);
    return _array.isNull(n) ? RWEString() : formatted(_format, _array[n]);
}

CvDbFloatVector::CvDbFloatVector(RWDBBulkReader reader, int entries, const char* format)
    : _array(static_cast<size_t>(entries)), _format(format) {
    reader << _array;
}
void CvDbFloatVector::write(CvDataSegment* segment, int first, int start, int count) {
    copyRows(_array, segment, first, start, count,
             [segment](int row, float v) { segment->setDouble(row, static_cast<double>(v)); });
}
RWEString CvDbFloatVector::operator[](int i) {
    const auto n = static_cast<size_t>(i);
    return _array.isNull(n) ? RWEString() : formatted(_format, static_cast<double>(_array[n]));
}

CvDbDoubleVector::CvDbDoubleVector(RWDBBulkReader reader, int entries, const char* format)
    : _array(static_cast<size_t>(entries)), _format(format) {
    reader << _array;
}
void CvDbDoubleVector::write(CvDataSegment* segment, int first, int start, int count) {
    copyRows(_array, segment, first, start, count,
             [segment](int row, double v) { segment->setDouble(row, v); });
}
RWEString CvDbDoubleVector::operator[](int i) {
    const auto n = static_cast<size_t>(i);
    return _array.isNull(n) ? RWEString() : formatted(_format, _array[n]);
}

CvDbStringVector::CvDbStringVector(RWDBBulkReader reader, int entries, int width)
    : _array(static_cast<size_t>(width > 0 ? width : 1), static_cast<size_t>(entries)) {
    reader << _array;
}
void CvDbStringVector::write(CvDataSegment* segment, int first, int start, int count) {
    copyRows(_array, segment, first, start, count,
             [segment](int row, const char* v) { segment->setString(row, v); });
}
RWEString CvDbStringVector::operator[](int i) {
    const auto n = static_cast<size_t>(i);
    return _array.isNull(n) ? RWEString() : RWEString(_array[n], _array.width(n));
}

CvDbTimeVector::CvDbTimeVector(RWDBDatabase database, RWDBBulkReader reader, int entries,
                               const RWEString& format)
    : _array(database.dateVector(static_cast<size_t>(entries))), _format(format) {
    reader << *_array;
}
void CvDbTimeVector::write(CvDataSegment* segment, int first, int start, int count) {
    copyRows(*_array, segment, first, start, count, [segment](int row, const RWDBDateTime& v) {
        segment->setTime(row, v.toRWDateTime().toRWTime());
    });
}
RWEString CvDbTimeVector::operator[](int i) {
    const auto n = static_cast<size_t>(i);
    return _array->isNull(n) ? RWEString() : timeText((*_array)[n].toRWDateTime(), _format);
}
