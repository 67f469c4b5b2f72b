# The two commands of the README:
#   make demo   run the demo host (the i686 build; DEMO_ARCH=x86_64 for the
#               other one) against the local reference servers
#   make test   build the trees and run every test, the Windows tests on both
#               the x86_64 and the i686 build
#   make sdk    the host developer's SDK from both Windows builds:
#               build/sdk/vomsa-sdk-VERSION.zip and vomsa.native.VERSION.nupkg;
#               SIGN_CERT=... SIGN_KEY=... signs every DLL in them (see
#               sdk/sign-dlls.sh for SIGN_PASS_FILE and SIGN_TIMESTAMP)
# Both install whatever is missing first.

ROOT    := $(CURDIR)
BUILD   := $(ROOT)/build
JOBS    ?= $(shell nproc)
CMAKE_GEN := -G Ninja

NATIVE  := $(BUILD)/native
WIN32   := $(BUILD)/win32
WIN64   := $(BUILD)/win64
FUZZ    := $(BUILD)/fuzz
SDK     := $(BUILD)/sdk

DEMO_ARCH ?= i686
WINE_RUN := $(ROOT)/scripts/wine-run

.PHONY: all setup build native win32 win64 fuzz sdk test test-native test-win64 test-win32 test-fuzz demo bench clean

# The signing settings reach the packer through its environment, never
# through a command line the shell would parse.
export SIGN_CERT SIGN_KEY SIGN_PASS_FILE SIGN_TIMESTAMP

all: build

setup:
	@$(ROOT)/scripts/setup.sh

$(NATIVE)/build.ninja:
	cmake -S $(ROOT) -B $(NATIVE) $(CMAKE_GEN)

$(WIN64)/build.ninja:
	cmake -S $(ROOT) -B $(WIN64) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/cmake/mingw-x86_64.cmake -DVOMSA_NATIVE_TOOLS=$(NATIVE)/bin -DVOMSA_WIN32_DIST=$(WIN32)/dist -DVOMSA_SDK_DIR=$(SDK)

$(WIN32)/build.ninja:
	cmake -S $(ROOT) -B $(WIN32) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/cmake/mingw-i686.cmake -DVOMSA_NATIVE_TOOLS=$(NATIVE)/bin -DVOMSA_SDK_DIR=$(SDK)

$(FUZZ)/build.ninja:
	CC=clang CXX=clang++ cmake -S $(ROOT) -B $(FUZZ) $(CMAKE_GEN) -DVOMSA_FUZZ=ON -DVOMSA_TESTS=OFF

native: setup $(NATIVE)/build.ninja
	cmake --build $(NATIVE) -j $(JOBS)

# The Windows trees use the native package builder. Trees configured before
# the SDK had tests learn where it is now.
win64: native $(WIN64)/build.ninja
	@grep -q '^VOMSA_SDK_DIR:' $(WIN64)/CMakeCache.txt || cmake -B $(WIN64) -DVOMSA_SDK_DIR=$(SDK) >/dev/null
	cmake --build $(WIN64) -j $(JOBS)

# Trees configured before the i686 build had tests get them now.
win32: native $(WIN32)/build.ninja
	@if grep -q '^VOMSA_TESTS:BOOL=OFF' $(WIN32)/CMakeCache.txt; then cmake -B $(WIN32) -DVOMSA_TESTS=ON >/dev/null; fi
	@grep -q '^VOMSA_SDK_DIR:' $(WIN32)/CMakeCache.txt || cmake -B $(WIN32) -DVOMSA_SDK_DIR=$(SDK) >/dev/null
	cmake --build $(WIN32) -j $(JOBS)

fuzz: setup $(FUZZ)/build.ninja
	cmake --build $(FUZZ) -j $(JOBS)

build: native win64 win32 fuzz

# The SDK of both Windows builds (sdk/pack-sdk.sh); its tests run with each
# Windows tree's.
sdk: win32 win64
	@$(ROOT)/sdk/pack-sdk.sh $(ROOT) $(WIN32)/dist $(WIN64)/dist $(SDK)

test-native: native
	cd $(NATIVE) && ctest --output-on-failure -j $(JOBS)

test-fuzz: fuzz
	cd $(FUZZ) && ctest --output-on-failure

# The Windows tests, once per build. The runner picks the loader by each
# program's header; for the i686 build it says first how 32-bit programs run
# on this machine (natively or emulated), or why they cannot. Each run leaves
# a one-line verdict in its tree for the summary of make test.
test-win64: win64 win32 sdk
	@echo "== Windows tests on the x86_64 build (wine64)"
	@cd $(WIN64) && { ctest --output-on-failure -j $(JOBS); rc=$$?; \
	  $(WINE_RUN) --prefix=$(WIN64)/wineprefix --stop; \
	  if [ $$rc = 0 ]; then v="passed"; else v="FAILED"; fi; \
	  echo "x86_64 build: $$v" >$(WIN64)/verdict; exit $$rc; }

test-win32: win32 sdk
	@echo "== Windows tests on the i686 build (the product)"
	@cd $(WIN32) && { rm -f verdict; \
	  if ! mode=$$($(WINE_RUN) --prefix=$(WIN32)/wineprefix --i686-mode); then \
	    $(WINE_RUN) --prefix=$(WIN32)/wineprefix --stop; \
	    echo "$$mode" >&2; \
	    echo "i686 build: NOT RUN, the product is untested here: $${mode#*: cannot run here: }" >verdict; \
	    case "$${VOMSA_I686:-auto}" in auto | off) exit 0 ;; *) exit 1 ;; esac; \
	  fi; \
	  echo "$$mode"; \
	  ctest --output-on-failure -j $(JOBS); rc=$$?; \
	  $(WINE_RUN) --prefix=$(WIN32)/wineprefix --stop; \
	  if [ $$rc = 0 ]; then v="passed"; else v="FAILED"; fi; \
	  echo "i686 build: $$v, $${mode#i686 build: }" >verdict; exit $$rc; }

# Every part runs even when an earlier one failed; the summary at the end
# says which failed, and whether the i686 build was run at all.
test: build
	@rc=0; \
	for part in test-native test-fuzz test-win64 test-win32; do \
	  $(MAKE) --no-print-directory $$part || rc=1; \
	done; \
	echo "== summary"; \
	cat $(WIN64)/verdict $(WIN32)/verdict 2>/dev/null; \
	exit $$rc

# make demo LANG_PACKAGE=en DPI=144: the English package, the skin at 150 %;
# DEMO_ARCH=x86_64: the x86_64 build instead of the i686 one.
LANG_PACKAGE ?= zh
DPI ?= 96
demo: build
	@VOMSA_DEMO_ARCH=$(DEMO_ARCH) VOMSA_DEMO_LANG=$(LANG_PACKAGE) VOMSA_DEMO_DPI=$(DPI) $(ROOT)/scripts/demo.sh

bench: build
	@$(ROOT)/scripts/bench.sh

clean:
	rm -rf $(BUILD)
