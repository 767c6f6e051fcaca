// The top container: everything read from the input, in input order. Forwards
// every operation to its members and keeps the box around all of them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/object.h"
#include "scene/kept_text.h"
#include "scene/model_format.h"

class Union : public Object {
public:
    Union() = default;

    const char* name() const override { return "union"; }
    bool write(TextOutput& output, Format format) override;
    void round() override;
    bool scale(double factor, bool verbose) override;
    bool translate(const Point& offset, bool verbose) override;
    bool swap(char first, char second, bool verbose) override;
    bool rotate(double angle, const Point& p1, const Point& p2, bool verbose) override;
    bool center(bool bottom, bool verbose, Object* limitsOf = nullptr) override;
    bool scaleToBound(double size, bool verbose, Object* limitsOf = nullptr) override;
    bool printLimits(const char* label, Object* limitsOf = nullptr) override;
    bool readPov(InputSource& source) override;
    bool readCompressed(InputSource& source) override;
    void updateLimits() override;
    void listLargeBlocks(std::vector<SpentBlock>& out) override;

    std::vector<std::unique_ptr<Object>> members;
    // -k: each block's place and the text after the last one, written
    // around the members' blocks.
    std::vector<BlockPlace> places;
    std::string after;
    bool afterPlaced = false;  // the text after the last block holds more than blanks and comments
    // The input's name (empty: standard input), whose folder holds the
    // material files a model file names and whose stem names the model.
    std::string inputName;

private:
    // A block's place: kept for the writing under -k (and for a model file's
    // declarations), else only counted for the warnings.
    void addPlace(BlockPlace place);
    void countNotKept(const BlockPlace& place, bool last);
    // Without -k: per kind, the blocks that held it and the first one's line,
    // and the last block, which the text after it may place too.
    unsigned notKept_[keptKindCount] = {};
    uint32_t firstNotKept_[keptKindCount] = {};
    BlockPlace lastPlace_;
    bool hasLastPlace_ = false;
    // A model file of another program (model/model_file.cpp): its parts as
    // members, and under -p or -p2 the declarations placed around them.
    bool readModelFile(InputSource& source, ModelFormat format);
    bool modelFile_ = false;
    // The warnings for what the blocks held that the output does not keep.
    void reportNotKept();
};
