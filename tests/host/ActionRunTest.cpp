/*
 * Drives a small streaming action through runAction and checks what the host does with its rows,
 * its stop request and its refusal. EchoAction pulls rows from a TableSource on pin 0, fills its
 * output row and marks it ready; the host hands that row to the sink when the call returns. A run
 * begins with prepareCompute, then repeats compute until it returns true or the status becomes
 * Stopped. The last test leaves runAction out and checks saving, cloning and the answers
 * ActionItem gives by itself.
 */
#include "host/ActionRun.h"
#include "testsupport/MemoryTable.h"
#include "testsupport/SavedSettings.h"

#include <gtest/gtest.h>


namespace {

// Copies pin 0 to output pin 0, adding a column "twice" with the double of
// column "x". Its one setting "limit" stops it after that many rows by
// asking the host to stop, like a user interrupting a run.
class EchoAction : public ActionItem {
public:
    EchoAction(XMLNode node, GlobalParameters* parameters) : ActionItem(node, parameters), buffer(0) {
        // Without the attribute the limit is -1, which the row counter never reaches, so the
        // action runs to the end of its input.
        limit = xmltoi(node.getAttribute(QStringLiteral("limit")), -1);
        refuse = xmltob(node.getAttribute(QStringLiteral("refuse")), false);
    }
    QString getTypeName() override { return QStringLiteral("EchoAction"); }
    void saveToXML(std::wostream& stream, const QString& text) override {
        // saveAI leaves the start tag open, so attributes can still be appended before the ">"
        // below closes it.
        saveAI(stream, text, 2.08);
        if (limit != -1) stream << L" limit='" << limit << L"'";
        stream << L">\n</EchoAction>\n";
    }
    // Returning true refuses the run, and the host reports Refused. Otherwise the row counter
    // starts again at 0, which lets one action object run twice.
    bool prepareCompute() override {
        if (refuse) {
            hasError = 1;
            runStatus = RunStatus::Failed;
            return true;
        }
        written = 0;
        return false;
    }
    void installComputeFunction() override { computeFunction = &compute; }
    bool releaseComputeMemory() override {
        ++releases;
        return false;
    }
    ActionItem* createFromXML(XMLNode node, GlobalParameters* parameters) override {
        return new EchoAction(node, parameters);
    }

    int limit;
    bool refuse;
    int written = 0;
    int releases = 0;
    RowBuffer buffer;

private:
    // Handles one row for each call: true means the input is exhausted, false asks to be called
    // again. It is static because the host holds a plain function pointer, so the action arrives
    // as an argument.
    static bool compute(ActionItem* item) {
        auto* self = static_cast<EchoAction*>(item);
        OneRow* in = self->getNextRowFromInPin(0);
        if (!in) return true;
        OneRow* out = self->getOutputRowForOutputPin(0);
        // The columns are laid out with the first row only; later rows fill the same layout.
        if (self->written == 0) {
            out->setNumberOfColumns(2);
            out->setColName(0, QStringLiteral("x"));
            out->setColName(1, QStringLiteral("twice"));
            out->setMetaType(1, MetaInfo(MetaInfo::Double, -1));
        }
        // The buffer can be reused for each row because the host took the previous one when the
        // last call returned.
        self->buffer.reset();
        bool ok = false;
        const double x = in->colAsDouble(in->getIndexOfColumn(QStringLiteral("x")), &ok);
        out->setColAsString(0, self->buffer, detach(in->col(0)));
        self->setRowReadyForOutput(0);
        // Cells set after the row was made ready still count: the host takes
        // the row when the call returns.
        if (ok)
            out->setColAsDouble(1, self->buffer, 2 * x);
        else
            out->setNull(1);
        // The row that reaches the limit is already marked ready and is still delivered: limit=2
        // gives two rows. The stop is signalled by the status, not by the return value.
        if (++self->written == self->limit) self->runStatus = RunStatus::Stopped;
        return false;
    }
};

// Records what the action's output row held at the moment each call ended.
class CountingSink : public CollectingSink {
public:
    bool takeRow(const OneRow& row) override {
        ++taken;
        return CollectingSink::takeRow(row);
    }
    int taken = 0;
};

// The values cover both branches of compute: 1 and 2.5 are doubled to 2 and 5, while "no" fails to
// convert and becomes null.
TextTable numbers() {
    return TextTable::fromRows({QStringLiteral("x")},
                               {{QStringLiteral("1")}, {QStringLiteral("2.5")}, {QStringLiteral("no")}});
}

} // namespace

TEST(ActionRun, StreamsEveryReadyRowWhenTheCallReturns) {
    EchoAction action(XMLNode::emptyNode(), nullptr);
    TableSource source(numbers());
    action.attachInputPin(0, &source);
    CountingSink sink;
    int calls = 0;
    RunOptions options;
    // Three calls deliver a row and the fourth finds the end, so the expected counts are 1, 2, 3
    // and 3. Delivery one call late would already show as 0 after the first.
    options.afterCall = [&] { EXPECT_EQ(sink.taken, std::min(++calls, 3)); };
    EXPECT_EQ(runAction(action, {&sink}, options), RunOutcome::Finished);
    ASSERT_EQ(sink.rows.size(), 3u);
    EXPECT_EQ(sink.columns, (QStringList{QStringLiteral("x"), QStringLiteral("twice")}));
    EXPECT_EQ(sink.cell(1, 1), QStringLiteral("5"));
    EXPECT_EQ(sink.cell(2, 1), QStringLiteral("<null>"));
    EXPECT_EQ(sink.metaTypes[1].type, MetaInfo::Double);
    EXPECT_EQ(source.nextRow(), nullptr); // an exhausted pin stays exhausted
}

TEST(ActionRun, StopRequestAndRefusalEndTheRun) {
    EchoAction stopping(XMLNode::parseString(QStringLiteral("<EchoAction limit='2'/>")), nullptr);
    TableSource source(numbers());
    stopping.attachInputPin(0, &source);
    CollectingSink sink;
    EXPECT_EQ(runAction(stopping, {&sink}), RunOutcome::Stopped);
    EXPECT_EQ(sink.rows.size(), 2u);
    EXPECT_EQ(stopping.releases, 1);
    // A host that ends right after a stop keeps the run memory to the end.
    TableSource again(numbers());
    // The stopped run used up part of the first source, so the second run gets a fresh one.
    stopping.attachInputPin(0, &again);
    RunOptions ending;
    ending.releaseWhenStopped = false;
    EXPECT_EQ(runAction(stopping, {&sink}, ending), RunOutcome::Stopped);
    // Still the 1 from the first run, so the second stop released nothing.
    EXPECT_EQ(stopping.releases, 1);

    EchoAction refusing(XMLNode::parseString(QStringLiteral("<EchoAction refuse='1'/>")), nullptr);
    // No input is attached: the refusal comes from prepareCompute, before a row is asked for.
    EXPECT_EQ(runAction(refusing, {&sink}), RunOutcome::Refused);
}

TEST(ActionItem, SaveAIOpensTheElementAndCloneRebuildsTheAction) {
    EchoAction action(XMLNode::parseString(QStringLiteral("<EchoAction limit='7'/>")), nullptr);
    EXPECT_EQ(saved(action), "<EchoAction version='2.08' limit='7'>\n</EchoAction>\n");

    ActionItem* copy = action.clone(nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(static_cast<EchoAction*>(copy)->limit, 7);
    // The clone belongs to the caller.
    delete copy;

    // Starts as true so that the false checked below must have been written by the call.
    bool required = true;
    EXPECT_FALSE(action.fullTableRequiredToComputeMetas(0, required));
    EXPECT_FALSE(required);
    EXPECT_EQ(action.getNextRowFromInPin(3), nullptr); // no table on that pin
}
