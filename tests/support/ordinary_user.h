// Permission bits that hold for the test even when it runs as root.
//
// Root's file-system capabilities ignore a file's mode, so chmod 0444 does not stop it writing.
// TOrdinaryUser makes the calling thread's file-system user "nobody" for its scope (setfsuid),
// which drops those capabilities: opens and access checks in the scope see the permission bits
// as an ordinary user does. Outside root it changes nothing. Files and directories the scope
// reads must be readable (and searchable) by others.
#pragma once

#include <sys/fsuid.h>
#include <unistd.h>

namespace ledra::test {

class TOrdinaryUser {
 public:
  static constexpr uid_t kNobody = 65534;

  TOrdinaryUser() {
    if (::geteuid() != 0) return;
    FPrevious = ::setfsuid(kNobody);
    FChanged = true;
  }
  ~TOrdinaryUser() {
    if (FChanged) ::setfsuid(static_cast<uid_t>(FPrevious));
  }
  TOrdinaryUser(const TOrdinaryUser&) = delete;
  TOrdinaryUser& operator=(const TOrdinaryUser&) = delete;

  // Whether permission bits now apply (false: root without the capability to change users).
  static bool Effective() {
    if (::geteuid() != 0) return true;
    // setfsuid answers the current id whatever it is asked; an invalid id changes nothing.
    return ::setfsuid(static_cast<uid_t>(-1)) == static_cast<int>(kNobody);
  }

 private:
  int FPrevious = 0;
  bool FChanged = false;
};

}  // namespace ledra::test
