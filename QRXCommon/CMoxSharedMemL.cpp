/*
 * Holds one System V shared memory attachment per object. Open turns the name into a key, creates
 * or finds the segment and attaches it; Close detaches but keeps segId_, which the destructor
 * needs to remove a segment nobody uses.
 */
#include "CMoxSharedMemL.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <new>

#include "MoxSysVKey.h"

namespace {

constexpr int kShmMode = 0666;

}  // namespace

CMoxSharedMemL::~CMoxSharedMemL()
{
    // Detached first, since our own attachment would keep shm_nattch above 0.
    Close();
    if (segId_ >= 0) {
        shmid_ds status{};
        if (shmctl(segId_, IPC_STAT, &status) == 0 && status.shm_nattch == 0)
            shmctl(segId_, IPC_RMID, nullptr);
        segId_ = -1;
    }
}

void* CMoxSharedMemL::Open(const char* name, int size)
{
    // One object holds one attachment; a second attachment could never be
    // detached and would keep the segment alive.
    if (address_ != nullptr || size < 1)
        return address_;
    key_t key = 0;
    if (!MoxSysVKeyFromName(name, &key))
        return address_;

    const size_t wanted = static_cast<size_t>(size);
    bool existed = false;
    // IPC_EXCL tells creating from finding: EEXIST leads to the lookup below.
    int id = shmget(key, wanted, IPC_CREAT | IPC_EXCL | kShmMode);
    if (id < 0) {
        if (errno != EEXIST)
            return address_;
        // Size 0 matches a segment of any size; shm_segsz is then checked against the wanted size.
        id = shmget(key, 0, kShmMode);
        if (id < 0)
            return address_;
        shmid_ds status{};
        if (shmctl(id, IPC_STAT, &status) != 0 || status.shm_segsz < wanted)
            return address_;
        existed = true;
    }

    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        // Leave no unused segment of our own making behind.
        if (!existed)
            shmctl(id, IPC_RMID, nullptr);
        return address_;
    }
    // Set only after the attach succeeded, so a failed Open leaves the members unchanged.
    key_ = key;
    segId_ = id;
    existedBefore_ = existed;
    address_ = address;
    return address_;
}

int CMoxSharedMemL::Close()
{
    if (address_ == nullptr)
        return 0;
    shmdt(address_);
    address_ = nullptr;
    shmid_ds status{};
    if (segId_ < 0 || shmctl(segId_, IPC_STAT, &status) != 0)
        return 0;
    return static_cast<int>(status.shm_nattch);
}

MOX_C_API CMoxSharedMem* getCMoxSharedMem()
{
    return new (std::nothrow) CMoxSharedMemL();
}
