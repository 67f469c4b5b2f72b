# The two commands of the README:
#   make demo   run the demo host against the local reference servers
#   make test   build the three trees and run every test
# Both install whatever is missing first.

ROOT    := $(CURDIR)
BUILD   := $(ROOT)/build
JOBS    ?= $(shell nproc)
CMAKE_GEN := -G Ninja

NATIVE  := $(BUILD)/native
WIN32   := $(BUILD)/win32
WIN64   := $(BUILD)/win64
FUZZ    := $(BUILD)/fuzz

.PHONY: all setup build native win32 win64 fuzz test test-native test-win64 test-fuzz demo bench clean

all: build

setup:
	@$(ROOT)/scripts/setup.sh

$(NATIVE)/build.ninja:
	cmake -S $(ROOT) -B $(NATIVE) $(CMAKE_GEN)

$(WIN64)/build.ninja:
	cmake -S $(ROOT) -B $(WIN64) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/cmake/mingw-x86_64.cmake -DVOMSA_NATIVE_TOOLS=$(NATIVE)/bin -DVOMSA_WIN32_DIST=$(WIN32)/dist

$(WIN32)/build.ninja:
	cmake -S $(ROOT) -B $(WIN32) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/cmake/mingw-i686.cmake -DVOMSA_NATIVE_TOOLS=$(NATIVE)/bin -DVOMSA_TESTS=OFF

$(FUZZ)/build.ninja:
	CC=clang CXX=clang++ cmake -S $(ROOT) -B $(FUZZ) $(CMAKE_GEN) -DVOMSA_FUZZ=ON -DVOMSA_TESTS=OFF

native: setup $(NATIVE)/build.ninja
	cmake --build $(NATIVE) -j $(JOBS)

# The Windows trees use the native package builder.
win64: native $(WIN64)/build.ninja
	cmake --build $(WIN64) -j $(JOBS)

win32: native $(WIN32)/build.ninja
	cmake --build $(WIN32) -j $(JOBS)

fuzz: setup $(FUZZ)/build.ninja
	cmake --build $(FUZZ) -j $(JOBS)

build: native win64 win32 fuzz

test-native: native
	cd $(NATIVE) && ctest --output-on-failure -j $(JOBS)

test-fuzz: fuzz
	cd $(FUZZ) && ctest --output-on-failure

test-win64: win64 win32
	cd $(WIN64) && ctest --output-on-failure -j $(JOBS); rc=$$?; \
	  $(ROOT)/scripts/wine-run --prefix=$(WIN64)/wineprefix --stop; exit $$rc

test: build
	@$(MAKE) --no-print-directory test-native test-fuzz test-win64

# make demo LANG_PACKAGE=en DPI=144: the English package, the skin at 150 %.
LANG_PACKAGE ?= zh
DPI ?= 96
demo: build
	@VOMSA_DEMO_LANG=$(LANG_PACKAGE) VOMSA_DEMO_DPI=$(DPI) $(ROOT)/scripts/demo.sh

bench: build
	@$(ROOT)/scripts/bench.sh

clean:
	rm -rf $(BUILD)
