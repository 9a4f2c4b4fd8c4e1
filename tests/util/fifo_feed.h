/* FifoFeed: a named pipe whose writer, a thread of its own, sends a head and then zero bytes, up to a
 * bound, for as long as a reader keeps the pipe open: the bytes it got rid of tell how far a reader
 * read before it stopped, without a file of that size on disk. */
#ifndef KORVEL_TESTS_UTIL_FIFO_FEED_H
#define KORVEL_TESTS_UTIL_FIFO_FEED_H

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

class FifoFeed {
public:
    /* Makes the pipe at path (which must not exist) and starts the writer: head, then zero bytes
     * until head and zeros make total bytes or the reader has closed the pipe. */
    FifoFeed(const std::string &path, const std::string &head, size_t total) : path_(path)
    {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
        writer_ = std::thread([this, head, total] {
            /* a write after the reader left fails with EPIPE instead of ending the test */
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            const int fd = open(path_.c_str(), O_WRONLY); /* waits for the reader */
            if (fd < 0) return;
            std::vector<char> block(1 << 16, '\0');
            std::copy(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(std::min(head.size(), block.size())),
                      block.begin());
            for (size_t n = std::min(block.size(), total); sent_ < total; n = std::min(block.size(), total - sent_)) {
                const ssize_t w = write(fd, block.data(), n);
                if (w <= 0) break;
                sent_ += static_cast<size_t>(w);
                std::fill(block.begin(), block.end(), '\0');
            }
            close(fd);
        });
    }
    FifoFeed(const FifoFeed &) = delete;
    FifoFeed &operator=(const FifoFeed &) = delete;
    ~FifoFeed()
    {
        if (writer_.joinable()) finish();
    }

    /* Once the reader is done: lets a writer still waiting for a reader or writing go (a reader
     * that opens and closes the pipe), waits for it and returns the bytes the reader was sent. */
    size_t finish()
    {
        const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
        writer_.join();
        return sent_;
    }

private:
    std::string path_;
    std::thread writer_;
    size_t sent_ = 0;
};

#endif
