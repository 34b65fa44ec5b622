// The AI service is not built yet: its entry points stay hidden until it is.
export const aiAvailable: boolean = false;
