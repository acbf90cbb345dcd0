// IsServiceUp against the real named event, as the stand-in and other holders leave it.
#include <gtest/gtest.h>

#include "CStandInService.h"
#include "TransportTestSupport.h"

namespace tslog {
namespace {

bool StateEventExists()
{
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, kServiceStateEventName);
    if (event)
        CloseHandle(event);
    return event != nullptr;
}

TEST(IsServiceUp, AbsentEventReadsDownAndIsNotLeftBehind)
{
    ASSERT_FALSE(StateEventExists());
    EXPECT_FALSE(IsServiceUp());
    EXPECT_FALSE(StateEventExists());
}

TEST(IsServiceUp, FollowsTheServicesStateEvent)
{
    standin::CStandInService service;
    ASSERT_TRUE(service.Start());
    EXPECT_TRUE(IsServiceUp()) << "present and non-signaled";
    service.SetState(standin::ServiceState::Down);
    EXPECT_FALSE(IsServiceUp()) << "present and signaled";
    service.SetState(standin::ServiceState::Up);
    EXPECT_TRUE(IsServiceUp());
    service.Stop();
    EXPECT_FALSE(IsServiceUp());
    EXPECT_FALSE(StateEventExists());
}

TEST(IsServiceUp, AccessDeniedToTheEventReadsUp)
{
    // An empty DACL grants nobody anything, its creator included.
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ACL acl;
    ASSERT_TRUE(InitializeAcl(&acl, sizeof acl, ACL_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE));
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    HANDLE holder = CreateEventW(&sa, TRUE, TRUE, kServiceStateEventName);  // signaled, which "up" must ignore
    ASSERT_NE(holder, nullptr);

    HANDLE probe = CreateEventW(nullptr, TRUE, TRUE, kServiceStateEventName);
    const DWORD error = GetLastError();
    ASSERT_EQ(probe, nullptr) << "the holder's DACL was not enforced";
    ASSERT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));

    EXPECT_TRUE(IsServiceUp());
    CloseHandle(holder);
    EXPECT_FALSE(IsServiceUp());
}

} // namespace
} // namespace tslog
