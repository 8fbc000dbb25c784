#include "functions/geometryfunctions.h"

#include <cmath>
#include <iostream>

#include "builtinfunctions.h"
#include "formula/literals.h"
#include "geometry/polygons.h"
#include "geometry/utm.h"
#include "tracelog/trace.h"

int CvExpGeometryFunctionNode::checkPointAttr(int i, RWEString& message) {
    const AttributeType type = arg(i)->returnType();
    if (checkForNumericType(i, message, false) || type == STRING) return 1;
    message = RWEString("Argument Type Mismatch: Function ") + name() +
              "(). NUMBER or STRING expected, not " + arg(i)->returnTypeAsString() + ".\n" +
              asString();
    return 0;
}

int CvExpGeometryFunctionNode::checkForPoint(int xArg, int yArg, RWEString& message) {
    if (!checkPointAttr(xArg, message) || !checkPointAttr(yArg, message)) return 0;
    const AttributeType x = arg(xArg)->returnType();
    const AttributeType y = arg(yArg)->returnType();
    if (x != y) {
        message = RWEString("Argument Type Mismatch: Function ") + name() + "(). Arguments " +
                  RWEString(xArg + 1) + " and " + RWEString(yArg + 1) +
                  " must be of the same type, not " + arg(xArg)->returnTypeAsString() + " and " +
                  arg(yArg)->returnTypeAsString() + ".\n" + asString();
        return 0;
    }
    if (x == STRING && !checkUTMavailability(&message)) return 0;
    return 1;
}

int CvExpGeometryFunctionNode::checkUTMavailability(RWEString* message) {
    if (utm.valid) return utm.valid;
    const RWEString text =
        RWEString("Function ") + name() + "(): UTM conversion is unavailable.\n" + asString();
    if (message) {
        *message = text;
    } else {
        // The call's text ends the message without a newline of its own.
        CvOutputStreamLock::lock().acquire();
        std::cout << text.data() << std::flush;
        CvOutputStreamLock::lock().release();
    }
    return 0;
}

int CvExpGeometryFunctionNode::evaluatePoint(int xArg, int yArg, double& x, double& y,
                                             Filterable* object, CvExpState* state,
                                             int checkConversion) {
    const CvValue xValue = evaluateArg(xArg, object, state);
    if (xValue.isNull()) return 0;
    const CvValue yValue = evaluateArg(yArg, object, state);
    if (yValue.isNull()) return 0;
    if (xValue.type() == STRING) {
        if (checkConversion && !checkUTMavailability(nullptr)) return 0;
        // A text that cannot be projected is a missing point, not the point (0, 0).
        return utm.convert(xValue.getString(), yValue.getString(), x, y, UTM_LATLONG) == 0;
    }
    x = xValue.getInt();
    y = yValue.getInt();
    return 1;
}

// --- inPolygon -----------------------------------------------------------------------------

int CvExpInsidePolygonFunctionNode::preeval(RWEString& error, CvExpState* state,
                                            FilterableCollection* collection, RWOrdered* used,
                                            int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    if (!PolygonProvider::global()) {
        error = RWEString("Function ") + name() +
                "(): Internal error: Polygon Provider is unavailable.\n" + asString();
        return 0;
    }
    return checkForPoint(0, 1, error) && checkArgType(2, STRING, error, 1);
}

CvValue CvExpInsidePolygonFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                                     CvExpState* state) {
    const CvValue no(CvValueBody::truth(false));
    double x = 0, y = 0;
    if (!evaluatePoint(0, 1, x, y, object, state, 1)) return no;
    const CvValue polygonName = evaluateArg(2, object, state);
    if (polygonName.isNull()) return no;
    RWEString name;
    polygonName.valueAsString(name);
    PolygonProvider* provider = PolygonProvider::global();
    if (!provider || !provider->inside(name, Point::truncated(x, y))) return no;
    return CvValue(CvValueBody::truth(true));
}

// --- distance ------------------------------------------------------------------------------

int CvExpDistanceFunctionNode::preeval(RWEString& error, CvExpState* state,
                                       FilterableCollection* collection, RWOrdered* used,
                                       int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    return checkForPoint(0, 1, error) && checkForPoint(2, 3, error);
}

CvValue CvExpDistanceFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                                CvExpState* state) {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (!evaluatePoint(0, 1, x1, y1, object, state, 1) ||
        !evaluatePoint(2, 3, x2, y2, object, state, 1))
        return CvValue();
    return CvValue(new CvExpDoubleAttr(std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1))));
}

void cvExpGeometryFunctions(std::vector<CvExpBuiltinFunction>& out) {
    const char* g = "Geometry";
    out.push_back({new CvExpInsidePolygonFunctionNode("inPolygon"), g,
                   "INT inPolygon(ATTR X, ATTR Y, STRING P)",
                   "1 when the point X, Y lies inside the polygon named P, else 0"});
    out.push_back({new CvExpDistanceFunctionNode("distance"), g,
                   "FLOAT distance(ATTR X1, ATTR Y1, ATTR X2, ATTR Y2)",
                   "the distance in metres between the points X1, Y1 and X2, Y2"});
}
