#!/usr/bin/env python3
"""The longest function bodies under a folder (lines from the signature to the closing brace):
   scripts/longest_functions.py src [N]"""
import re, sys, os
root = sys.argv[1]; top = int(sys.argv[2]) if len(sys.argv) > 2 else 10
ctrl = re.compile(r'^\s*(}\s*)?(if|for|while|switch|catch|else|do|try|namespace|class|struct|enum|union|extern)\b')
rows = []
for d, _, fs in os.walk(root):
    for f in fs:
        if not f.endswith(('.cpp', '.h')): continue
        p = os.path.join(d, f); lines = open(p, errors='replace').read().split('\n')
        i = 0
        while i < len(lines):
            line = lines[i]
            # a definition: a line ending in '{' whose statement holds a ')' and starts a name( ... )
            if line.rstrip().endswith('{') and not ctrl.match(line) and '=' not in line.split('(')[0] and '[' not in line.split('(')[0]:
                # gather the signature back to the previous ; or } or {
                j = i; sig = line
                while j > 0 and not re.search(r'[;{}]\s*$', lines[j-1]) and not lines[j-1].strip().startswith(('#', '//')) and lines[j-1].strip():
                    j -= 1; sig = lines[j] + ' ' + sig
                m = re.search(r'([A-Za-z_][A-Za-z_0-9:~]*)\s*\([^;]*\)\s*(const)?\s*(override|final|noexcept)?\s*(->\s*[^{]+)?\s*{\s*$', sig)
                if m and not ctrl.match(sig) and not re.match(r'^\s*(return|case)\b', sig):
                    depth = 0; k = i
                    for k in range(i, len(lines)):
                        s = re.sub(r'"(\\.|[^"\\])*"', '""', lines[k]); s = re.sub(r"'(\\.|[^'\\])'", "''", s); s = s.split('//')[0]
                        depth += s.count('{') - s.count('}')
                        if depth <= 0: break
                    rows.append((k - j + 1, m.group(1), p, j + 1))
                    i = k + 1; continue
            i += 1
rows.sort(reverse=True)
for n, name, p, at in rows[:top]: print(f"{n:4d}  {name}  {p}:{at}")
