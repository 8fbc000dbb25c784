// The unboxed forms of the operators, shared by the operator nodes and the compiled
// programs of operator subtrees: each computes on CvScalar values exactly as the literal
// bodies would, or answers that the bodies must compute the case.
#pragma once

#include <cerrno>
#include <climits>
#include <cmath>

#include "formula/expnode.h"
#include "formula/value.h"
#include "valuesupport.h"

// Forced inline: these run once per operator and evaluation.
#ifndef CV_EXP_INLINE
#define CV_EXP_INLINE inline __attribute__((always_inline))
#endif

namespace cvformula {
// Internal linkage, so that each operator's form is a constant its users may compare.
namespace {

inline bool isTrue(const CvValue& v) {
    return !v.isNull() && v.getDouble() != 0.0;
}

// isTrue() of the scalar's value.
CV_EXP_INLINE bool isTrue(const CvScalar& v) {
    switch (v.kind) {
        case CvScalar::Null:
            return false;
        case CvScalar::Int:
            return v.i != 0;
        case CvScalar::Double:
            return v.d != 0.0;
        default:
            return isTrue(v.box());
    }
}

// The unboxed forms of the literal bodies' operators. Each answers 0 where the result
// needs the bodies: other kinds, and every case that writes a warning (the body operator
// then writes it and gives its result). Operand order and conversions follow the bodies
// exactly, so that results agree to the bit (NaN signs and payloads included).

// Which NaN a sum or product of two NaNs passes on (and so its sign) is the compiler's
// choice for each place the operation is compiled: such a pair goes to the body operator.
CV_EXP_INLINE bool twoNaNs(const CvScalar& l, const CvScalar& r) {
    return std::isnan(l.number()) && std::isnan(r.number());
}

CV_EXP_INLINE int ADDUnboxed(const CvScalar& l, const CvScalar& r, CvScalar& out) {
    if (l.kind == CvScalar::Int && r.kind == CvScalar::Int) {
        out.setIntOrDouble(static_cast<double>(r.i) + l.i);
        return 1;
    }
    if (l.isNumber() && r.isNumber()) {
        const double sum = r.number() + l.number();
        if (std::isnan(sum) && twoNaNs(l, r)) return 0;
        out.setDouble(sum);
        return 1;
    }
    // An INT added to a DATE or TIME moves to the right-hand side.
    const CvScalar& a = l.kind == CvScalar::Int ? r : l;
    const CvScalar& n = l.kind == CvScalar::Int ? l : r;
    if (n.kind != CvScalar::Int) return 0;
    if (a.kind == CvScalar::Date) {
        out.setDate(shiftedDay(a.day, n.i));
        return 1;
    }
    if (a.kind == CvScalar::Time) {
        out.setTime(shiftedSeconds(a.seconds, n.i));
        return 1;
    }
    return 0;
}

CV_EXP_INLINE int SUBUnboxed(const CvScalar& l, const CvScalar& r, CvScalar& out) {
    if (l.kind == CvScalar::Int && r.kind == CvScalar::Int) {
        out.setIntOrDouble(l.i - static_cast<double>(r.i));
        return 1;
    }
    if (l.isNumber() && r.isNumber()) {
        out.setDouble(l.number() - r.number());
        return 1;
    }
    if (l.kind == CvScalar::Date && r.kind == CvScalar::Int) {
        out.setDate(shiftedDay(l.day, -int64_t(r.i)));
        return 1;
    }
    if (l.kind == CvScalar::Date && r.kind == CvScalar::Date) {
        const int64_t days = static_cast<int64_t>(l.day) - static_cast<int64_t>(r.day);
        if (days > INT_MAX || days < INT_MIN)
            out.setDouble(static_cast<double>(days));
        else
            out.setInt(static_cast<int>(days));
        return 1;
    }
    if (l.kind == CvScalar::Time && r.kind == CvScalar::Int) {
        out.setTime(shiftedSeconds(l.seconds, -int64_t(r.i)));
        return 1;
    }
    return 0;
}

CV_EXP_INLINE int MULUnboxed(const CvScalar& l, const CvScalar& r, CvScalar& out) {
    if (l.kind == CvScalar::Int && r.kind == CvScalar::Int) {
        out.setIntOrDouble(static_cast<double>(r.i) * l.i);
        return 1;
    }
    if (!l.isNumber() || !r.isNumber()) return 0;
    const double product = r.number() * l.number();
    if (std::isnan(product) && twoNaNs(l, r)) return 0;
    out.setDouble(product);
    return 1;
}

CV_EXP_INLINE int DIVUnboxed(const CvScalar& l, const CvScalar& r, CvScalar& out) {
    if (!l.isNumber() || !r.isNumber()) return 0;
    if (l.kind == CvScalar::Int && r.kind == CvScalar::Int) {
        if (r.i == 0) return 0;
        out.setDouble(static_cast<double>(l.i) / r.i);
        return 1;
    }
    const double b = r.number();
    if (b == 0.0) return 0;
    out.setDouble(l.number() / b);
    return 1;
}

CV_EXP_INLINE int MODUnboxed(const CvScalar& l, const CvScalar& r, CvScalar& out) {
    if (!l.isNumber() || !r.isNumber()) return 0;
    // A DOUBLE on either side gives no result (null; `out` may be an operand's scalar).
    if (l.kind != CvScalar::Int || r.kind != CvScalar::Int) {
        out.kind = CvScalar::Null;
        return 1;
    }
    if (r.i == 0) return 0;
    out.setInt(r.i == -1 ? 0 : l.i % r.i);
    return 1;
}

CV_EXP_INLINE int POWUnboxed(const CvScalar& l, const CvScalar& r, CvScalar& out) {
    if (!l.isNumber() || !r.isNumber()) return 0;
    errno = 0;
    const double p = std::pow(l.number(), r.number());
    if (errno != 0) return 0;  // a range or domain error: the body operator reports it
    out.setDouble(p);
    return 1;
}

// Negation of a present value: 1 with the result in `out` (which may be `v`) for an INT or a
// DOUBLE, 0 where the body operator must compute it.
CV_EXP_INLINE int NEGUnboxed(const CvScalar& v, CvScalar& out) {
    if (v.kind == CvScalar::Int) {
        // -(-2147483648) has no int: it becomes a double, as in the INT body.
        if (v.i == INT_MIN)
            out.setDouble(2147483648.0);
        else
            out.setInt(-v.i);
    } else if (v.kind == CvScalar::Double) {
        out.setDouble(-v.d);
    } else {
        return 0;
    }
    out.body = nullptr;
    return 1;
}

// Which branch a present conditional test chooses (non-zero: the first).
CV_EXP_INLINE int branchOf(const CvScalar& test) {
    switch (test.kind) {
        case CvScalar::Int:
            return test.i;
        case CvScalar::Double:
            return toInt(test.d);
        default:
            return test.box().getInt();
    }
}

// A present branch value as the conditional's INT or DOUBLE result into `out` (which may
// be `value`): 1; 0 for the other result types, whose value is passed on as it is.
CV_EXP_INLINE int convertBranch(AttributeType type, const CvScalar& value, CvScalar& out) {
    if (type == INT) {
        const int v = value.kind == CvScalar::Int      ? value.i
                      : value.kind == CvScalar::Double ? toInt(value.d)
                                                       : value.box().getInt();
        out.setInt(v);
    } else if (type == DOUBLE) {
        out.setDouble(value.isNumber() ? value.number() : value.box().getDouble());
    } else {
        return 0;
    }
    out.body = nullptr;
    return 1;
}

// The unboxed form of the operator of the class `id`; 0 for a class without one.
inline int applyUnboxed(RWClassID id, const CvScalar& l, const CvScalar& r, CvScalar& out) {
    switch (id) {
        case CvExpClassId::AdditionNode:
            return ADDUnboxed(l, r, out);
        case CvExpClassId::SubtractionNode:
            return SUBUnboxed(l, r, out);
        case CvExpClassId::MultiplicationNode:
            return MULUnboxed(l, r, out);
        case CvExpClassId::DivisionNode:
            return DIVUnboxed(l, r, out);
        case CvExpClassId::ModulusNode:
            return MODUnboxed(l, r, out);
        case CvExpClassId::PowerNode:
            return POWUnboxed(l, r, out);
        default:
            return 0;
    }
}

template <class T>
inline int threeWay(const T& a, const T& b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// Whether the order of two values satisfies the comparison of the class `id`.
CV_EXP_INLINE bool holds(RWClassID id, int order) {
    switch (id) {
        case CvExpClassId::EqualityNode:
            return order == 0;
        case CvExpClassId::InequalityNode:
            return order != 0;
        case CvExpClassId::LessThanNode:
            return order < 0;
        case CvExpClassId::LessThanEqualNode:
            return order <= 0;
        case CvExpClassId::GreaterThanNode:
            return order > 0;
        default:
            return order >= 0;
    }
}

inline bool isComparison(RWClassID id) {
    return id >= CvExpClassId::EqualityNode && id <= CvExpClassId::GreaterThanEqualNode;
}

// The comparison of the class `id` on two present unboxed operands: 1 or 0, or -1 where
// it needs the bodies.
CV_EXP_INLINE int compareUnboxed(RWClassID id, const CvScalar& l, const CvScalar& r) {
    if (!isComparison(id)) return -1;
    // A value is equal to itself, also a NaN.
    if (id == CvExpClassId::EqualityNode && l.body && l.body == r.body) return 1;
    if (l.kind == CvScalar::Int && r.kind == CvScalar::Int) return holds(id, threeWay(l.i, r.i));
    if (l.isNumber() && r.isNumber()) {
        const double a = l.number(), b = r.number();
        switch (id) {
            case CvExpClassId::EqualityNode:
                return !std::isnan(a) && !std::isnan(b) &&
                       std::fabs(a - b) <= CvValue::equalityTolerance();
            case CvExpClassId::InequalityNode:
                return !std::isnan(a) && !std::isnan(b) &&
                       std::fabs(a - b) > CvValue::equalityTolerance();
            case CvExpClassId::LessThanNode:
                return a < b;
            case CvExpClassId::LessThanEqualNode:
                return a <= b;
            case CvExpClassId::GreaterThanNode:
                return a > b;
            default:
                return a >= b;
        }
    }
    if (l.kind == CvScalar::Date && r.kind == CvScalar::Date)
        return holds(id, threeWay(l.day, r.day));
    if (l.kind == CvScalar::Time && r.kind == CvScalar::Time)
        return holds(id, threeWay(l.seconds, r.seconds));
    return -1;
}


}  // namespace
}  // namespace cvformula
