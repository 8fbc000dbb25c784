// The built-in functions each group contributes to the function table, in registration
// order. The table takes the nodes.
#pragma once

#include <memory>
#include <vector>

class CvExpFunctionNode;
class CvRandom;
class Filterable;

struct CvExpBuiltinFunction {
    CvExpFunctionNode* node;
    const char* group;
    const char* signature;
    const char* description;
};

void cvExpSystemFunctions(std::vector<CvExpBuiltinFunction>& out);
void cvExpSelectionFunctions(std::vector<CvExpBuiltinFunction>& out);
void cvExpMathFunctions(std::vector<CvExpBuiltinFunction>& out);
void cvExpTrigFunctions(std::vector<CvExpBuiltinFunction>& out);
void cvExpBitFunctions(std::vector<CvExpBuiltinFunction>& out);
void cvExpRankFunctions(std::vector<CvExpBuiltinFunction>& out);
void cvExpProtectFunctions(std::vector<CvExpBuiltinFunction>& out);
void cvExpAggregateFunctions(std::vector<CvExpBuiltinFunction>& out);
void cvExpVectorFunctions(std::vector<CvExpBuiltinFunction>& out);
void cvExpBridgeFunctions(std::vector<CvExpBuiltinFunction>& out);
void cvExpPercentFunctions(std::vector<CvExpBuiltinFunction>& out);
void cvExpRandomFunctions(std::vector<CvExpBuiltinFunction>& out);
void cvExpPhoneFunctions(std::vector<CvExpBuiltinFunction>& out);
void cvExpStringFunctions(std::vector<CvExpBuiltinFunction>& out);
void cvExpRegexpFunctions(std::vector<CvExpBuiltinFunction>& out);
void cvExpDateFunctions(std::vector<CvExpBuiltinFunction>& out);
void cvExpTimeFunctions(std::vector<CvExpBuiltinFunction>& out);
void cvExpGeometryFunctions(std::vector<CvExpBuiltinFunction>& out);
void cvExpTrafficFunctions(std::vector<CvExpBuiltinFunction>& out);

// The table's generator, made on first request; the caller holds the table lock.
std::shared_ptr<CvRandom> cvExpSharedRandomUnsafe();

// A message line on standard output under the output lock, ended by a flush.
void cvExpMessage(const char* text);
// The same for prefix + the call's text [+ " for object " + the object's identifier].
void cvExpCallMessage(const char* prefix, const CvExpFunctionNode& node, Filterable* object);
