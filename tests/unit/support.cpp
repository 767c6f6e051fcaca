// The stream capture of the unit tests' kit: the descriptor is pointed at a
// temporary file for the capture and put back when it ends.
#include "support.h"

#include <stdexcept>
#include <unistd.h>

CapturedStream::CapturedStream(std::FILE* stream) : stream_(stream), file_(std::tmpfile())
{
    if (!file_) throw std::runtime_error("no temporary file for the capture");
    std::fflush(stream_);
    saved_ = dup(fileno(stream_));
    dup2(fileno(file_), fileno(stream_));
}

CapturedStream::~CapturedStream()
{
    restore();
    std::fclose(file_);
}

std::string CapturedStream::text()
{
    restore();
    std::string all;
    std::rewind(file_);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) all.append(buffer, n);
    return all;
}

void CapturedStream::restore()
{
    if (saved_ < 0) return;
    std::fflush(stream_);
    dup2(saved_, fileno(stream_));
    close(saved_);
    saved_ = -1;
}
