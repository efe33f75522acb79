#pragma once

#include <csignal>
#include <sys/resource.h>

// While it lives, writes of this process past `bytes` in any one file fail
// with EFBIG, as on a full disk, without root: a file-size limit, with
// SIGXFSZ ignored so that the write fails instead of ending the process. The
// limit that was in force comes back when it is destroyed.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        if (getrlimit(RLIMIT_FSIZE, &saved) != 0)
            return;
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        set = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        if (set)
            setrlimit(RLIMIT_FSIZE, &saved);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Whether the limit is in force.
    bool isSet() const { return set; }

private:
    rlimit saved {};
    bool set = false;
};
