"""The product wheel installs into a host's packages without touching the host.

A fake host distribution (its own zorvane/... packages and modules, built here)
and the product wheel that dev.py built are installed into one fresh venv, in
either order; the host's files stay byte for byte as the host installed them,
the extension modules land in the host's package directories, and removing
the product leaves the host whole.
"""
import base64
import hashlib
import os
import subprocess
import sys
import venv
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

HOST_FILES = {
    "zorvane/__init__.py": "HOST_MARK = 'zorvane'\n",
    "zorvane/modules/__init__.py": "HOST_MARK = 'modules'\n",
    "zorvane/modules/nlp/__init__.py": "HOST_MARK = 'nlp'\n",
    "zorvane/modules/nlp/nlp_chat_logic/__init__.py": "HOST_MARK = 'nlp_chat_logic'\n",
    "zorvane/modules/nlp/nlp_chat_logic/question_answering.py": "HOST_MARK = 'question_answering'\n",
    "zorvane/modules/nlp/platform/__init__.py": "HOST_MARK = 'platform'\n",
    "zorvane/modules/nlp/platform/data_mgmt_utils.py": "HOST_MARK = 'data_mgmt_utils'\n",
    "zorvane/modules/nlp/platform/synonyms.csv": "host,data\n",
    "zorvane/modules/telemetry/__init__.py": "HOST_MARK = 'telemetry'\n",
}
PRODUCT_MODULES = ["zorvane.modules.nlp.nlp_chat_logic.ask_responder",
                   "zorvane.modules.nlp.nlp_chat_logic.sentence_mapper",
                   "zorvane.modules.telemetry.onboarding", "zorvane.modules.telemetry.usage_tally"]
# Scripts the modules start by path (not imported by the host).
PRODUCT_SCRIPTS = ["zorvane/modules/nlp/nlp_chat_logic/_dataframe_code_runner.py"]


def product_wheel():
    given = os.environ.get("ZORVANE_PRODUCT_WHEEL")
    if given:
        return Path(given)
    found = sorted((ROOT / "build" / "wheel").glob("*.whl"))
    if not found:
        pytest.skip("no product wheel: build it with `python3 dev.py build`")
    return found[-1]


def _record_hash(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def build_host_wheel(directory, name="fake_host", version="1.0"):
    dist_info = f"{name}-{version}.dist-info"
    entries = {path: text.encode() for path, text in HOST_FILES.items()}
    entries[f"{dist_info}/METADATA"] = f"Metadata-Version: 2.1\nName: {name}\nVersion: {version}\n".encode()
    entries[f"{dist_info}/WHEEL"] = b"Wheel-Version: 1.0\nGenerator: test\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    record = "".join(f"{path},{_record_hash(data)},{len(data)}\n" for path, data in entries.items())
    record += f"{dist_info}/RECORD,,\n"
    wheel = directory / f"{name}-{version}-py3-none-any.whl"
    with zipfile.ZipFile(wheel, "w") as zf:
        for path, data in entries.items():
            zf.writestr(path, data)
        zf.writestr(f"{dist_info}/RECORD", record)
    return wheel


class TargetVenv:
    def __init__(self, path):
        venv.EnvBuilder(with_pip=False).create(path)
        self.python = path / ("Scripts/python.exe" if os.name == "nt" else "bin/python")
        self.site = Path(subprocess.run([str(self.python), "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                                        check=True, capture_output=True, text=True).stdout.strip())

    def pip(self, *args):
        subprocess.run([sys.executable, "-m", "pip", "--python", str(self.python), "--disable-pip-version-check",
                        *args, "-q"], check=True)

    def host_files(self):
        return {path: (self.site / path).read_bytes() if (self.site / path).exists() else None for path in HOST_FILES}

    def run(self, code):
        return subprocess.run([str(self.python), "-c", code], check=True, capture_output=True, text=True).stdout


@pytest.mark.parametrize("host_first", [True, False], ids=["host then product", "product then host"])
def test_the_product_touches_no_host_module(tmp_path, host_first):
    product = product_wheel()
    host = build_host_wheel(tmp_path)
    target = TargetVenv(tmp_path / "venv")
    expected_host = {path: text.encode() for path, text in HOST_FILES.items()}

    for wheel in ([host, product] if host_first else [product, host]):
        target.pip("install", "--no-deps", "--no-index", str(wheel))
    assert target.host_files() == expected_host
    assert all((target.site / script).is_file() for script in PRODUCT_SCRIPTS)

    # The extension modules sit in the host's package directories, found
    # through the host's own packages (nothing is imported but the host's files).
    origins = target.run("import importlib.util, json; print(json.dumps([importlib.util.find_spec(n).origin for n in "
                         f"{PRODUCT_MODULES!r}]))")
    for name, origin in zip(PRODUCT_MODULES, eval(origins)):
        assert Path(origin).parent == target.site.joinpath(*name.split(".")[:-1])
    assert target.run("import zorvane.modules.nlp.nlp_chat_logic as p; print(p.HOST_MARK)").strip() == "nlp_chat_logic"

    target.pip("uninstall", "-y", "zorvane-nlp-core")
    assert target.host_files() == expected_host
    assert not list(target.site.glob("zorvane/**/*.so")) and not list(target.site.glob("zorvane/**/*.pyd"))
    assert not any((target.site / script).exists() for script in PRODUCT_SCRIPTS)


def test_the_product_wheel_holds_the_extension_modules_and_their_scripts_only():
    with zipfile.ZipFile(product_wheel()) as zf:
        names = [n for n in zf.namelist() if ".dist-info/" not in n]
    scripts = [n for n in names if n.endswith(".py")]
    assert sorted(scripts) == sorted(PRODUCT_SCRIPTS)
    modules = [n for n in names if not n.endswith(".py")]
    assert sorted(n.split(".")[0].replace("/", ".") for n in modules) == sorted(PRODUCT_MODULES)


def test_the_host_stand_in_ships_its_data_files():
    from importlib import metadata

    files = {str(f).replace("\\", "/") for f in metadata.files("zorvane-host-standin")}
    for data in ("zorvane/modules/nlp/platform/synonyms.csv", "zorvane/modules/nlp/platform/vq_config.ini"):
        assert data in files
    assert not any(f.endswith((".so", ".pyd")) for f in files)
