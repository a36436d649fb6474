# Convenience wrapper: one incremental build of host, service and client.
BUILD ?= build
JOBS ?= 2

.PHONY: all test run clean
all: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j$(JOBS)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

test:
	scripts/test

run:
	scripts/run

clean:
	rm -rf $(BUILD)
