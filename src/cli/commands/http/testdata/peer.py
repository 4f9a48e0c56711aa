#!/usr/bin/python3
"""The web engine's loopback HTTP peer, run from here: prints its port, then serves until
stdin closes. Its paths are listed in that script."""
import os
import runpy

here = os.path.dirname(os.path.abspath(__file__))
runpy.run_path(os.path.join(here, "../../../../web/fetch/testdata/peer.py"), run_name="__main__")
