// The "Geometry" group: inPolygon and distance. A point is two arguments of one type:
// numbers (UTM easting and northing in whole metres) or texts (longitude and latitude,
// projected into the zone of the process-wide converter). Polygons come from the
// process-wide polygon provider.
#pragma once

#include "formula/functionnode.h"

// The point handling both functions share.
class CvExpGeometryFunctionNode : public CvExpFunctionNode {
  public:
    using CvExpFunctionNode::CvExpFunctionNode;
    RWClassID isA() const override { return 542; }

    // Argument i is numeric or STRING; otherwise 0 with the message.
    int checkPointAttr(int i, RWEString& message);
    // Arguments xArg and yArg form a point: both numeric or STRING, of the same type, and
    // texts only while the converter has a zone.
    int checkForPoint(int xArg, int yArg, RWEString& message);
    // Non-zero while the converter has a zone. Without a message pointer the refusal is
    // written to standard output.
    int checkUTMavailability(RWEString* message);
    // 1 with x and y set; 0 when the point is missing: a null coordinate, a text that
    // cannot be projected, or texts while the converter has no zone (checkConversion).
    int evaluatePoint(int xArg, int yArg, double& x, double& y, Filterable* object,
                      CvExpState* state, int checkConversion);
};

// "inPolygon"(X, Y, P): 1 when the point lies inside the polygon named P, else 0; never
// null and never folded.
class CvExpInsidePolygonFunctionNode : public CvExpGeometryFunctionNode {
  public:
    explicit CvExpInsidePolygonFunctionNode(const char* name)
        : CvExpGeometryFunctionNode(name, 3, 0, INT) {}
    RWClassID isA() const override { return 543; }
    CvExpNode* clone() const override { return new CvExpInsidePolygonFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    int optimise(CvExpState*) override { return isConstant(); }
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// "distance"(X1, Y1, X2, Y2): the straight-line distance in metres, null when a point is
// missing.
class CvExpDistanceFunctionNode : public CvExpGeometryFunctionNode {
  public:
    explicit CvExpDistanceFunctionNode(const char* name)
        : CvExpGeometryFunctionNode(name, 4, 0, DOUBLE) {}
    RWClassID isA() const override { return 544; }
    CvExpNode* clone() const override { return new CvExpDistanceFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};
