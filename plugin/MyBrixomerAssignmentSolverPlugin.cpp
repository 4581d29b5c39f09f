/*
 * Turns the host's action index into a newly allocated object that the caller then owns. The other
 * operations do nothing or return constants, so the plug-in object keeps no state between calls.
 */
#include "MyBrixomerAssignmentSolverPlugin.h"

#include "assignment/AssignmentSolver.h"
#include "knn/KNN.h"
#include "reduction/DatasetReduction.h"

#include <new>

MyBrixomerAssignmentSolverPlugin::MyBrixomerAssignmentSolverPlugin() : QObject(nullptr) {}

MyBrixomerAssignmentSolverPlugin::~MyBrixomerAssignmentSolverPlugin() = default;

ActionItem* MyBrixomerAssignmentSolverPlugin::createActionItem(int index, int) {
    // No exception may reach the host: a failed allocation gives null.
    switch (index) {
    case 0:
        return new (std::nothrow) AssignmentSolver(XMLNode::emptyNode(), nullptr);
    case 1:
        return new (std::nothrow) KNN(XMLNode::emptyNode(), nullptr);
    case 2:
        return new (std::nothrow) DatasetReduction(XMLNode::emptyNode(), nullptr);
    // An unknown index gives null just as a failed allocation does, so a caller cannot tell the
    // two apart from the result.
    default:
        return nullptr;
    }
}

void MyBrixomerAssignmentSolverPlugin::pluginNotify() {}

double MyBrixomerAssignmentSolverPlugin::pluginVersion() {
    return 3.39;
}

int MyBrixomerAssignmentSolverPlugin::pluginQueryA() {
    return 0;
}

int MyBrixomerAssignmentSolverPlugin::pluginQueryB() {
    return 0;
}

int MyBrixomerAssignmentSolverPlugin::pluginReadXML(XMLNode) {
    return 0;
}
