"""The build tree installed into a temporary directory, as a packager
installs it (DESTDIR=... cmake --install BUILD), for the tests that look at
what a sysop gets."""
import contextlib
import os
import shutil
import subprocess
import tempfile


@contextlib.contextmanager
def installed_tree(cmake, build, prefix):
    """Yields the installed prefix (DESTDIR joined with `prefix`); raises
    RuntimeError with cmake's output when the install fails."""
    destdir = tempfile.mkdtemp(prefix="kqinstall.")
    try:
        r = subprocess.run([cmake, "--install", build], env=dict(os.environ, DESTDIR=destdir),
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("cmake --install failed:\n" + r.stdout + r.stderr)
        yield destdir + prefix
    finally:
        shutil.rmtree(destdir, ignore_errors=True)
