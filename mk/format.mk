# The layout of the C and C++ sources (.clang-format).  `make format`
# rewrites every tracked source in place; `make test-format` fails, naming
# each line, where a source is not laid out so.  It runs first in `make
# test`: it takes seconds, and a change laid out otherwise is the cheapest
# failure to report.
# clang-format's version is named: another version lays some lines out
# differently, and the check would then fail on code nobody changed.
CLANG_FORMAT := clang-format-14
FORMAT_PACKAGES := clang-format-14 git
FORMAT_SOURCES = $(shell git ls-files '*.c' '*.cpp' '*.h')

TEST_TARGETS += test-format

.PHONY: deps-format format test-format

deps-format:
	@tools/need-packages $(FORMAT_PACKAGES)

format: deps-format
	@$(CLANG_FORMAT) -i $(FORMAT_SOURCES)
	@echo "format: laid out $(words $(FORMAT_SOURCES)) sources"

test-format: deps-format
	@$(CLANG_FORMAT) --dry-run --Werror $(FORMAT_SOURCES)
	@echo "test-format: $(words $(FORMAT_SOURCES)) sources laid out as .clang-format says"
