// Prints the token boundaries that Go's own scanner finds in each line of the .go files
// under a directory, every line scanned as a file of its own, for go_highlight to compare.
//
// Output: "F <path>" for each file, then "<line number>\t<begin>-<end>:<class> ..." for each
// line checked (valid UTF-8 without carriage returns), classes c(omment) n(umber) s(tring)
// k(eyword) p(lain); the semicolons the scanner inserts are left out.
package main

import (
	"bufio"
	"fmt"
	"go/scanner"
	"go/token"
	"io/fs"
	"os"
	"path/filepath"
	"sort"
	"strconv"
	"strings"
	"unicode/utf8"
)

func class(tok token.Token) string {
	switch {
	case tok == token.COMMENT:
		return "c"
	case tok == token.INT || tok == token.FLOAT || tok == token.IMAG:
		return "n"
	case tok == token.CHAR || tok == token.STRING:
		return "s"
	case tok.IsKeyword():
		return "k"
	}
	return "p"
}

func scanLine(line string) string {
	src := []byte(line)
	fset := token.NewFileSet()
	file := fset.AddFile("", fset.Base(), len(src))
	var s scanner.Scanner
	s.Init(file, src, nil, scanner.ScanComments)
	var parts []string
	for {
		pos, tok, lit := s.Scan()
		if tok == token.EOF {
			break
		}
		if tok == token.SEMICOLON && lit == "\n" {
			continue
		}
		text := lit
		if text == "" {
			text = tok.String()
		}
		begin := file.Offset(pos)
		parts = append(parts, fmt.Sprintf("%d-%d:%s", begin, begin+len(text), class(tok)))
	}
	return strings.Join(parts, " ")
}

func main() {
	root := os.Args[1]
	limit, _ := strconv.Atoi(os.Args[2])
	var paths []string
	filepath.WalkDir(root, func(p string, d fs.DirEntry, err error) error {
		if err == nil && !d.IsDir() && strings.HasSuffix(p, ".go") {
			paths = append(paths, p)
		}
		return nil
	})
	sort.Strings(paths)
	// Spread the sample over the whole tree rather than its first folders.
	step := 1
	if limit > 0 && len(paths) > limit {
		step = len(paths) / limit
	}
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	for i := 0; i < len(paths); i += step {
		src, err := os.ReadFile(paths[i])
		if err != nil {
			continue
		}
		fmt.Fprintf(out, "F %s\n", paths[i])
		for n, line := range strings.Split(string(src), "\n") {
			if !utf8.ValidString(line) || strings.Contains(line, "\r") {
				continue
			}
			fmt.Fprintf(out, "%d\t%s\n", n+1, scanLine(line))
		}
	}
}
