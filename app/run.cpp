// The entry point's work: operands, the input and output files, the overwrite
// question, the transformation list, the run itself and the exit status.
#include "app/run.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/options.h"
#include "app/output_file.h"
#include "base/messages.h"
#include "base/parallel.h"
#include "base/settings.h"
#include "app/transformations.h"
#include "model/union.h"
#include "scene/compressed_io.h"

bool run(InputSource& source, TextOutput& output)
{
    Union all;
    return run(source, output, all);
}

// After an error in the text, a compressed input is decoded this much further
// to learn whether the stream itself is broken.
constexpr uint64_t checkedAfterAnError = uint64_t{8} << 20;

bool run(InputSource& source, TextOutput& output, Union& all)
{
    // A broken stream garbles the text: its own error is the one to report.
    HeldErrors held;
    const bool read = all.read(source, settings.compressedInput ? Format::Compressed : Format::Pov);
    // The read is over once the stream's last checks are passed (a check sum
    // at its end, no stray bytes after it): before anything is written.
    source.skipCompressedRest(read ? UINT64_MAX : checkedAfterAnError);
    if (source.readError() != 0) {
        held.drop();
        return false;
    }
    held.release();
    if (!read) return false;
    applyTransformations(all, settings.transformations);
    Format format = settings.mesh2Output ? Format::Mesh2
                    : settings.povOutput ? Format::Pov
                                         : Format::Compressed;
    all.write(output, format);
    return true;
}

namespace {

// The perror-style line behind "Can't open " and "Can't create ".
void reportFileError(const char* what, const std::string& name)
{
    int error = errno;
    std::fputs(what, stderr);
    std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(error));
}

int openInput(const std::string& name)
{
    int fd = ::open(name.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

// One answer character from standard input, blanks and line ends skipped.
int readAnswer()
{
    int c;
    do {
        c = std::getchar();
    } while (c != EOF && std::isspace(c));
    return c;
}

// A closed standard descriptor would be handed to the next file opened: the
// output file could then receive the messages meant for standard error. Each
// closed one is held by /dev/null opened the other way round, so that using it
// still fails as on a closed descriptor.
void holdStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int held = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) ::close(held);
    }
}

// Whether a file's first bytes (4 KiB) hold eight mesh or mesh2 keywords or
// more: blocks of some 500 bytes, a few triangles each.
bool startsWithTinyBlocks(std::string_view view)
{
    constexpr int tiny = 8;
    auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    int blocks = 0;
    for (size_t at = view.find("mesh"); at != std::string_view::npos; at = view.find("mesh", at + 4)) {
        const size_t end = at + 4 < view.size() && view[at + 4] == '2' ? at + 5 : at + 4;
        if ((at == 0 || !isWord(view[at - 1])) && (end < view.size() && !isWord(view[end]))) ++blocks;
    }
    return blocks >= tiny;
}

// Without -j, an input too small to repay waking the threads is read and
// written on this one: below these sizes the threads cost more than they
// saved. Scene text holds some 200 bytes a triangle, TZK some 50, and a
// compressed file stands for several times its size.
void serialForSmallInput(int fd)
{
    constexpr uint64_t sceneBytes = uint64_t{8} << 20;
    constexpr uint64_t tzkBytes = uint64_t{2} << 20;
    constexpr uint64_t compressionFactor = 8;
    if (settings.threads != 0) return;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    // The first bytes, read once: their magic bytes, and their blocks.
    char head[4096];
    static_assert(sizeof head >= compressionMagicSize);
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    const std::string_view first(head, n > 0 ? static_cast<size_t>(n) : 0);
    const bool compressed = detectCompression(first.data(), first.size()) != Compression::None;
    uint64_t bytes = static_cast<uint64_t>(info.st_size);
    if (compressed) bytes = bytes > UINT64_MAX / compressionFactor ? UINT64_MAX : bytes * compressionFactor;
    if (bytes < (settings.compressedInput ? tzkBytes : sceneBytes)) {
        settings.threads = 1;
        return;
    }
    // A scene whose first blocks hold a few triangles each is mostly such
    // blocks: their hand-over to the threads costs more than their reading.
    if (!compressed && !settings.compressedInput && !settings.bicubicInput && startsWithTinyBlocks(first))
        settings.threads = 1;
}

}  // namespace

int runCommandLine(int argc, char** argv)
{
    holdStandardDescriptors();
    std::vector<std::string> arguments(argv, argv + argc);
    int inputFd = -1;
    unsigned first = parseOptions(arguments, inputFd);
    if (first == 0) return 1;
    if (settings.showHelp || settings.showVersion) {
        settings.showHelp ? printUsage() : printVersion();
        return 0;
    }

    bool inputNamed = false;
    std::string inputName;
    if (first < arguments.size()) {
        if (inputFd < 0 && arguments[first] == "-") {
            inputFd = STDIN_FILENO;  // as -i, but the operand after it may name the output
            ++first;
        } else if (inputFd < 0) {
            inputName = arguments[first];
            inputFd = openInput(inputName);
            if (inputFd < 0) {
                reportFileError("Can't open ", inputName);
                return 1;
            }
            inputNamed = true;
            ++first;
        }
    } else if (inputFd < 0) {
        printUsage();
        // Text piped in without a name for it is not read: say so, or the
        // usage text would go where the output was meant to.
        struct stat in {};
        if (::fstat(STDIN_FILENO, &in) == 0 && (S_ISFIFO(in.st_mode) || S_ISREG(in.st_mode)))
            printStatus("Hint: standard input is read only when it is named, as - or with -i "
                        "(tricrunch -p2 - out.inc)\n");
        return 0;
    }

    OutputFile outputFile;
    bool outputNamed = false;
    std::string outputName = "standard output";
    if (first < arguments.size() && arguments[first] == "-") {
        ++first;  // standard output, named
    } else if (first < arguments.size() && arguments[first][0] != '-') {
        outputName = arguments[first];
        if ((inputNamed && inputName == outputName) || isFileOfDescriptor(inputFd, outputName)) {
            printError("Source and destination files must be different.\n");
            return 1;
        }
        struct stat info {};
        const bool exists = ::stat(outputName.c_str(), &info) == 0;
        // A folder can never be the output: refused before any question.
        if (exists && S_ISDIR(info.st_mode)) {
            errno = EISDIR;
            reportFileError("Can't create ", outputName);
            return 1;
        }
        if (!settings.overwrite && exists) {
            if (!inputNamed) {
                std::fprintf(stderr,
                             "File '%s' exists.\nUse the -y flag to overwrite (needed with the -i flag).\n",
                             outputName.c_str());
                return 1;
            }
            std::fprintf(stderr, "File '%s' exists. Overwrite? (y/n) ", outputName.c_str());
            int answer = readAnswer();
            // No answer at all is a refusal, as other tools take it; a "no" is not.
            if (answer == EOF) {
                std::fputs("not overwritten\n", stderr);
                return 1;
            }
            if (answer != 'y') return 0;
        }
        if (!outputFile.open(outputName)) {
            reportFileError("Can't create ", outputName);
            return 1;
        }
        outputNamed = true;
        ++first;
    }

    if (first < arguments.size() && !parseTransformations(arguments, first)) return 1;
    serialForSmallInput(inputFd);

    bool ok;
    Union* keptModel = nullptr;
    {
        InputSource source(inputFd);
        // A named file ending in .gz, .xz or .zst is written compressed.
        const Compression compression = outputNamed ? compressionForName(outputName) : Compression::None;
        TextOutput output(outputNamed ? outputFile.fd() : STDOUT_FILENO, compression);
        // The model is left for the end of the process to take back: handing
        // back its millions of blocks one by one takes longer than writing a
        // small output. A pointer that stays reachable, for leak checkers.
        // A compressed output's last blocks are still to be compressed, by
        // encoders whose memory would come on top of the model: freed first.
        static Union* model = nullptr;
        model = new Union;
        model->inputName = inputName;
        ok = run(source, output, *model);
        if (compression != Compression::None) {
            delete model;
            model = nullptr;
        }
        keptModel = model;
        if (source.readError() != 0) {
            printError("Can't read %s: %s\n", inputNamed ? inputName.c_str() : "standard input",
                       source.readErrorText().c_str());
            ok = false;
        }
        if (!output.finish()) {
            printError("Can't write %s: %s\n", outputName.c_str(), std::strerror(output.error()));
            ok = false;
        }
    }
    if (inputNamed) ::close(inputFd);
    if (!ok) return 1;  // outputFile's destructor removes the partial file
    if (outputNamed && !outputFile.commit()) {
        reportFileError("Can't write ", outputName);
        return 1;
    }
    // The output is complete: the model's pages go back on the threads.
    if (keptModel) {
        std::vector<SpentBlock> blocks;
        keptModel->listLargeBlocks(blocks);
        discardPages(blocks);
    }
    return 0;
}
