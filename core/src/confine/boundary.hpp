#pragma once
// The kernel pieces of a confined start, each one call or a few: a mount
// namespace with read-only binds, a Landlock domain, the exec filter, and
// passing descriptors back to the app. Used by the launcher and by a child
// between its clone and its exec, so every function here only makes system
// calls on what it is given: no allocation, nothing that takes a lock.
#include <sys/types.h>

#include <cstddef>

namespace trelvin::confine::boundary {

// What failed: the step, the path it was about (may be null) and errno.
struct Failure {
    const char* what = nullptr;
    const char* path = nullptr;
    int error = 0;
};

// "warning: trelvin-confine: {what} {path}: {error}" on descriptor 2.
void say(const Failure& failure);

// A mount namespace whose mounts follow the outside ones but not back. Not
// root (`own_user`): a user namespace too, mapping only our own ids given as
// "{id} {id} 1", so nothing gains a privilege outside it.
bool enter_namespace(bool own_user, const char* uid_map, const char* gid_map, Failure& failure);

// `path` bound onto itself, read-only or writable again.
bool bind(const char* path, bool read_only, Failure& failure);

// A link made a mount point of its own: unlink and rename meet EBUSY.
bool pin(const char* path, Failure& failure);

// Entering namespaces an earlier start made and bound: `fds` holds the mount
// namespace, then the user namespace when there is one (`count` 1 or 2).
bool join_namespaces(const int* fds, std::size_t count, Failure& failure);

// Our mount namespace (and user namespace when `own_user`) sent over
// `socket`.
bool send_namespaces(int socket, bool own_user, Failure& failure);

// Kept namespaces serve later starts: nobody inside may undo a bind.
bool drop_mount_rights(Failure& failure);

// Read-only: the write rights handled and granted beneath `writable` alone
// (a path missing is skipped). Otherwise only making block devices is
// handled, which still keeps the program from reaching processes outside
// its domain. Sets no_new_privs.
bool restrict_by_landlock(bool read_only, const char* const* writable, std::size_t count, Failure& failure);

// Whether load_exec_filter keeps to plain system calls here (its filter is
// written out for the architecture rather than built by libseccomp).
bool exec_filter_is_plain();

// A filter handing every execve and execveat to a listener, returned in
// `listener`; calls of other architectures fail. Needs no_new_privs.
bool load_exec_filter(int& listener, Failure& failure);

// One message carrying `count` (1 or 2) descriptors.
bool send_fds(int socket, const int* fds, std::size_t count, Failure& failure);

}  // namespace trelvin::confine::boundary
