# The host's threads under ThreadSanitizer: the tsan preset builds the
# module, the hosts and their tests with it, and `make test-tsan` runs the
# host suites (host.*: the workers, the decoder's thread, the signals of an
# interrupted run) there.  A race a tarhost under test reports would often
# show only as a changed exit code, or not at all where a test expects a
# failure, so every report goes to a file of its own and any file fails the
# suite, with the reports printed.  Threads left unjoined at exit are not
# reported: a tarhost told twice to stop ends from its signal handler with
# its workers still running, by design, and ThreadSanitizer counts that as
# a leak whenever a worker had already finished; what this suite is for is
# data races and lock order.  Its runtime can also drop an asynchronous
# signal on a loaded machine, so the interruption tests are told to run
# again a run that no signal reached (TARHOST_SIGNALS_MAY_BE_LOST); the
# native suite holds tarhost to every signal.
TSAN_DIR := build/tsan
TSAN_REPORTS := $(TSAN_DIR)/reports

TEST_TARGETS += test-tsan

.PHONY: tsan test-tsan

tsan: deps-native
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j$(JOBS)

test-tsan: tsan
	@rm -rf $(TSAN_REPORTS) && mkdir -p $(TSAN_REPORTS)
	@status=0; \
	  TARHOST_SIGNALS_MAY_BE_LOST=1 TSAN_OPTIONS="log_path=$(CURDIR)/$(TSAN_REPORTS)/report second_deadlock_stack=1 report_thread_leaks=0 \
	    suppressions=$(CURDIR)/tests/host/tsan.supp" \
	  ctest --test-dir $(TSAN_DIR) -R '^host\.' -j$(JOBS) --output-on-failure || status=$$?; \
	  if [ -n "$$(ls -A $(TSAN_REPORTS))" ]; then \
	    cat $(TSAN_REPORTS)/*; echo "test-tsan: ThreadSanitizer reports in $(TSAN_REPORTS)" >&2; status=1; \
	  fi; exit $$status
