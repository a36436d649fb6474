# Convenience wrapper: one incremental build of host, service and client.
BUILD ?= build
JOBS ?= 2

.PHONY: all test run clean windows test-windows
all: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j$(JOBS)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

test:
	scripts/test

run:
	scripts/run

# The Windows host (mingw-w64 cross build): build-win/hinto.exe and its unit tests.
windows:
	scripts/build-windows

# Those tests under Wine (also a stage of scripts/test).
test-windows:
	scripts/test-windows

clean:
	rm -rf $(BUILD)
