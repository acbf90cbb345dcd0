// A test of the DLL's exports against the stand-in service running in this process, over the real
// pipe. The test initializes the library itself (so it can also call before and after);
// TearDown balances whatever it left initialized, then stops the service.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "CStandInService.h"
#include "TessaraLog.h"

namespace tslog::test {

class StandInSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(service_.Start(&error)) << error;
    }

    void TearDown() override
    {
        while (initialized_ > 0)
            Terminate();
        service_.Stop();
    }

    void Initialize()
    {
        ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
        ++initialized_;
    }

    void Terminate()
    {
        ASSERT_EQ(TSLog_Terminate(), RESULT_OK);
        --initialized_;
    }

    standin::CStandInService service_;

private:
    int initialized_ = 0;
};

} // namespace tslog::test
