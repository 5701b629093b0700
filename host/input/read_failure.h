/*
 * read_failure.h - why a stream's reads failed, as the stream hands it over
 * once per module call: the one fact of input/ that the words for failures
 * need, kept apart so that they do not depend on the stream itself.
 */
#ifndef TARREADER_HOST_INPUT_READ_FAILURE_H
#define TARREADER_HOST_INPUT_READ_FAILURE_H

#include <string>

struct ReadFailure {
    bool failed = false;
    std::string reason;
};

#endif  // TARREADER_HOST_INPUT_READ_FAILURE_H
