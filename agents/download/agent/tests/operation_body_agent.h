// The download agent whose operation is a test's own body: the test sets
// `body` and runs ThreadProcedure, which marks the operation running (so
// that IsAborted answers false) and ends it as for any operation.
#pragma once

#include <functional>

#include "agents/download/agent/COrvelDownloadAgent.h"

namespace vemo::download::test {

class OperationBodyAgent : public COrvelDownloadAgent {
public:
    std::function<void()> body;

protected:
    void RunOperation(SHORT, const RequestParameters&, const RequestSlot&) override
    {
        if (body) {
            body();
        }
    }
};

} // namespace vemo::download::test
