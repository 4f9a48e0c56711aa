/*
 * Turns each account operation into one request to the "sessionmgr" service, sent through the
 * shared `caller_`. Calls that return data go through callFor, which yields the typed record, and
 * the others through callStatus, which yields only success or an error. No session state is kept
 * here, so the methods need no order among themselves.
 */
#include "core/svc/accounts/client.h"

#include <string>

namespace zelko::svc {

namespace {

constexpr std::string_view kService = "sessionmgr";

}  // namespace

base::Result<UserInfo> SessionClient::WhoAmI() {
    return callFor<UserInfo>(caller_, kService, request(ops::sessionmgr::kWhoAmI));
}

base::Result<std::vector<UserInfo>> SessionClient::ListUsers() {
    return callFor<std::vector<UserInfo>>(caller_, kService, request(ops::sessionmgr::kListUsers));
}

base::Result<void> SessionClient::AddUser(std::string_view name, std::string_view pass) {
    return callStatus(
        caller_, kService,
        request(ops::sessionmgr::kAddUser, addUserArg{std::string(name), std::string(pass)}));
}

base::Result<void> SessionClient::ChangePassword(std::string_view user, std::string_view oldPass,
                                                 std::string_view newPass) {
    // The record is filled by position in its declared order, new, old, user, which differs from
    // this method's parameters. All three are strings, so a swap would still compile.
    return callStatus(
        caller_, kService,
        request(ops::sessionmgr::kChangePassword,
                changePasswordArg{std::string(newPass), std::string(oldPass), std::string(user)}));
}

// From stays empty, and an empty From is left out of the JSON, which marks the login as local.
base::Result<UserInfo> SessionClient::LogIn(std::string_view user, std::string_view pass) {
    return callFor<UserInfo>(
        caller_, kService,
        request(ops::sessionmgr::kLogIn, logInArg{std::string(user), std::string(pass), {}}));
}

base::Result<void> SessionClient::Lock() {
    return callStatus(caller_, kService, request(ops::sessionmgr::kLock));
}

base::Result<UserInfo> SessionClient::CheckPassword(std::string_view user, std::string_view pass,
                                                    std::string_view from) {
    return callFor<UserInfo>(
        caller_, kService,
        request(ops::sessionmgr::kCheckPassword,
                logInArg{std::string(user), std::string(pass), std::string(from)}));
}

}  // namespace zelko::svc
