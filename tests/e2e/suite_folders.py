"""The end-to-end suite's folders.

The suite's fixture (wine_fixture.sh) has created the Wine prefixes, started
a persistent wineserver for each and written the list of builds that this
machine can run; CTest passes the folders in the environment:
  VERLINE_SOURCE_DIR  the source tree, with the builds under build/
  VERLINE_E2E_WORK    this suite's folder in the build tree
"""

import os
import pathlib
import shutil

SOURCE_DIR = pathlib.Path(os.environ["VERLINE_SOURCE_DIR"])
WORK_DIR = pathlib.Path(os.environ["VERLINE_E2E_WORK"])


def fresh_folder(*parts):
    """An empty folder for one case, under the suite's folder."""
    folder = WORK_DIR / "runs"
    for part in parts:
        folder /= "".join(c if c.isalnum() or c in "-_." else "_" for c in part)
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder
