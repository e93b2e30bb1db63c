#pragma once

#include <gtest/gtest.h>
#include <initializer_list>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velloway::test {

// Takes capabilities out of the calling thread's effective set, as a program run by an
// ordinary user lacks them, and puts them back at the end. Linux keeps capabilities per
// thread, so other threads keep theirs; create and destroy it on the same thread.
class WithoutCapabilities {
public:
    explicit WithoutCapabilities(std::initializer_list<int> capabilities) {
        for (const int capability : capabilities) {
            bits_ |= 1u << capability;
        }
        change([this](unsigned effective, unsigned) { return effective & ~bits_; });
    }
    ~WithoutCapabilities() {
        change([this](unsigned effective, unsigned permitted) {
            return effective | (permitted & bits_);
        });
    }
    WithoutCapabilities(const WithoutCapabilities&) = delete;
    WithoutCapabilities& operator=(const WithoutCapabilities&) = delete;

private:
    template <typename Effective> static void change(const Effective& effective) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
        data[0].effective = effective(data[0].effective, data[0].permitted);
        ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    }

    unsigned bits_ = 0; // all below 32, in the first word
};

} // namespace velloway::test
