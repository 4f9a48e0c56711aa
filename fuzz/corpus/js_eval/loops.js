for (const [k, v] of m) { switch (k) { case 1: continue; default: break lbl } }
try { throw e } catch { } finally { }
