#pragma once
// Base of every action the host runs.
//
// The host drives an action from one thread: prepareCompute, then
// installComputeFunction, then computeFunction again and again until it
// returns true, then releaseComputeMemory. A call makes at most one row
// ready per output pin; the host takes that row when the call returns.
//
// runStatus is RunStatus::Running while the run may go on; anything else
// asks the action to stop (Failed after a failure). Worker threads of an action may read runStatus
// and write busyMark, so both are atomic; the host may change runStatus from
// a signal handler.

#include "GlobalParameters.h"
#include "OneRow.h"
#include "RunSignal.h"
#include "XMLNode.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <ostream>
#include <vector>

// A source of rows for one input pin: the next row, or null once the table
// is exhausted (and on every later call). The row stays valid until the
// next call.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual OneRow* nextRow() = 0;
};

class ActionItem {
public:
    ActionItem(XMLNode node, GlobalParameters* parameters);

    // Virtual operations, in the host's slot order.
    virtual QString getTypeName();
    virtual QStringList getAlternativeNames();
    // A new action with the same settings: saved, parsed and rebuilt through
    // createFromXML.
    virtual ActionItem* clone(GlobalParameters* parameters);
    // Writes the whole element. The base writes an element with no settings.
    virtual void saveToXML(std::wostream& stream, const QString& text);
    // True: the run must not start.
    virtual bool prepareCompute();
    virtual bool releaseComputeMemory();
    virtual void installComputeFunction();
    virtual void wakeAll();
    // Fraction done in [0, 1], or a negative value when unknown.
    virtual double computeCompletion();
    virtual bool completionIn2Pass();
    virtual bool canRunInParallel();
    // Sets required when the output layout of a pin can only be known after
    // the whole table of input pin `pin`; returns false.
    virtual bool fullTableRequiredToComputeMetas(int pin, bool& required);
    virtual QString getHDFile();
    virtual long long getHDTime();
    virtual void clearHDFile();
    virtual ~ActionItem();
    virtual ActionItem* createFromXML(XMLNode node, GlobalParameters* parameters);

    // --- what an action uses ------------------------------------------------
    OneRow* getNextRowFromInPin(int pin);
    OneRow* getOutputRowForOutputPin(int pin);
    void setRowReadyForOutput(int pin);
    // False when the host only wants the output layout (one sample row).
    bool mustComputeFull() const { return computeFull; }

    // Writes the element's start: "<" type " version='" version "'" and the
    // host's own attribute text, leaving the tag open for the action's
    // attributes.
    void saveAI(std::wostream& stream, const QString& text, double version);

    bool (*computeFunction)(ActionItem* action) = nullptr;
    int inputPinCount = 1;
    unsigned char hasWarning = 0;
    unsigned char hasError = 0;
    std::atomic<int> busyMark{0};
    std::atomic<int> runStatus{RunStatus::Running};

    // --- what the host uses -------------------------------------------------
    void attachInputPin(int pin, RowSource* source);
    void setMustComputeFull(bool full) { computeFull = full; }
    int outputPinCount() const { return int(outputRows.size()); }
    bool isRowReadyForOutput(int pin) const;
    void clearRowReady(int pin);
    const XMLNode& getNode() const { return node; }
    GlobalParameters* getGlobalParameters() const { return parameters; }

protected:
    XMLNode node;
    GlobalParameters* parameters;

private:
    std::vector<RowSource*> inputs;
    std::vector<std::unique_ptr<OneRow>> outputRows;
    std::vector<char> ready;
    bool computeFull = true;
};
