// The built-in functions each group contributes to the function table, in registration
// order. The table takes the nodes.
#pragma once

#include <vector>

class CvExpFunctionNode;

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

// A message line on standard output under the output lock, ended by a flush.
void cvExpMessage(const char* text);
