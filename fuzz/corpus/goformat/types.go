// Package shapes has generic and plain types.
package shapes

type Pair[K comparable, V any] struct {
	Key   K
	Value V // the value
}

const (
	a = iota
	bb
)

func (p *Pair[K, V]) Swap() (V, K) { return p.Value, p.Key }

var m = map[string]int{"one": 1, "three": 3}

func f(x int) int {
	switch {
	case x > 1:
		return x*2 + 1
	default:
		for i := 0; i < x; i++ {
			x += i
		}
	}
	return x
}
