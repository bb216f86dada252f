"""The layers of the C++ code, as the build enforces them: each layer compiles against an include
root that holds it and the layers below it, so that an include of a layer above fails to build.

The project is configured (not built) in a temporary directory, and one line of C++ is compiled
against a layer's own include root by the compiler that CMake chose.
"""

import re
import shutil
import sys
import sysconfig
from pathlib import Path

import pytest

from helpers import run_process

ROOT = Path(__file__).resolve().parents[1]
LAYERS = ["core", "perception", "game", "learning", "batch", "binding"]


@pytest.fixture(scope="module")
def configured(tmp_path_factory):
    """The build directory and the C++ compiler of a fresh configuration."""
    if shutil.which("cmake") is None:
        pytest.skip("cmake is not installed")
    build = tmp_path_factory.mktemp("layers")
    run_process(
        ["cmake", "-S", str(ROOT), "-B", str(build), f"-DPython_EXECUTABLE={sys.executable}"],
        capture_output=True,
        text=True,
        check=True,
    )
    cache = (build / "CMakeCache.txt").read_text()
    compiler = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.+)$", cache, re.MULTILINE).group(1)
    return build, compiler


def compile_include(configured, layer, header):
    """The compiler's run on `#include "header"` against the include root of `layer`."""
    build, compiler = configured
    command = [
        compiler,
        "-std=c++20",
        "-fsyntax-only",
        "-x",
        "c++",
        "-",
        f"-I{build / 'include' / layer}",
        f"-I{sysconfig.get_paths()['include']}",
    ]
    return run_process(command, input=f'#include "{header}"\n', capture_output=True, text=True)


def a_header_of(layer):
    return f"{layer}/{sorted((ROOT / 'src' / layer).glob('*.h'))[0].name}"


@pytest.mark.parametrize("layer", LAYERS)
def test_a_layer_includes_itself_and_the_layers_below(configured, layer):
    for visible in LAYERS[: LAYERS.index(layer) + 1]:
        done = compile_include(configured, layer, a_header_of(visible))
        assert done.returncode == 0, done.stderr


@pytest.mark.parametrize("layer", LAYERS[:-1])
def test_an_include_of_a_layer_above_fails_to_build(configured, layer):
    for above in LAYERS[LAYERS.index(layer) + 1 :]:
        done = compile_include(configured, layer, a_header_of(above))
        # gcc says "No such file or directory", clang "file not found".
        assert done.returncode != 0 and re.search("No such file|file not found", done.stderr), (above, done.stderr)
